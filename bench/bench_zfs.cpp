// ZFS block reads and decompression: every block of a 4-member RAID-Z1 pool
// read healthy and with a member absent (the absent member's columns rebuilt
// from parity), beside a plain read of the same members' bytes; LZ4 and zstd
// blocks decoded beside the bare library call.
#include <benchmark/benchmark.h>
#include <lz4.h>
#include <zstd.h>

#include <memory>

#include "engine/e_uServices.h"
#include "filesystems/special/zfs/e_uZFS.h"
#include "tests/filesystems/special/zfs/zfs_support.h"

namespace {

// A generated RAID-Z1 pool is built once in memory and shared by the pool benchmarks. Mount serves
// its member images to an engine, leaves one out if asked, and lets the ZFS reader assemble the
// pool drive, from which ReadPool fetches each block by its parsed block pointer. The codec
// benchmarks need no pool: they compress one sample block and decode it through the reader or
// through the library directly. All setup happens before the timed loops.
constexpr int kBlocks = 256;
// 256 blocks of 128 KiB make 32 MiB of data per pass.
constexpr size_t kBlock = 128 * 1024;

struct TPoolBench {
  zfsgen::TPool gen;
  std::vector<zfsgen::TBytes> images;
  std::vector<TZFSBlkPtr> blocks;
  TPoolBench() : gen(Plan()) {
    gen.WriteLabels();
    for (int i = 0; i < kBlocks; ++i) {
      zfsgen::TBytes data(kBlock);
      for (size_t k = 0; k < kBlock; ++k) data[k] = static_cast<uint8_t>(k * 31 + i * 7 + (k >> 9));
      // Stored uncompressed, so the pool benchmarks measure reading and rebuilding without any
      // decoding.
      const zfsgen::TWritten w = gen.WriteBlock(data, zfsgen::cmpOff);
      TZFSBlkPtr bp;
      TZFS::ParseBlkPtr(TBytesView(w.Raw.data(), w.Raw.size()), 0, bp, boLittleEndian);
      blocks.push_back(bp);
    }
    // The copy has to come after the last WriteBlock, or the images would lack the blocks written
    // later.
    images = gen.Members;
  }
  static zfsgen::TPoolPlan Plan() {
    zfsgen::TPoolPlan s;
    s.Layout = zfsgen::TLayout::RaidZ1;
    s.Disks = 4;
    // With one parity column per three of data, 32 MiB grows to about 42.7 MiB, or some 10.7 MiB
    // on each of the four members, well within 24 MiB.
    s.MemberSize = 24 << 20;
    return s;
  }
};

TPoolBench& Pool() {
  static TPoolBench p;
  return p;
}

// Mounts the members but `absent` and builds the pool drive.
int32_t Mount(TEngineServices& s, int absent) {
  // The engine gets a pointer to the images, which stay alive because Pool() is a static object.
  zfsgen::ServeImages(s.general(), &Pool().images);
  // An absent value of -1 matches no index, so all members are added.
  for (size_t i = 0; i < Pool().images.size(); ++i)
    if (static_cast<int>(i) != absent) zfsgen::AddImageDrive(s.drives(), i, Pool().gen.Plan.MemberSize);
  s.zfs().FillRaid(s.drives(), false);
  // The pool drive is taken to be the last one added: index 4 after four members, index 3 when one
  // is absent.
  return s.drives().Count() - 1;
}

void ReadPool(benchmark::State& state, int absent) {
  TEngineServices s;
  PDriveInfo d = s.drives().Get(Mount(s, absent));
  std::vector<uint8_t> out;
  for (auto _ : state)
    for (const TZFSBlkPtr& bp : Pool().blocks) {
      s.zfs().ReadBlock(d, bp, out, 0, 0);
      benchmark::DoNotOptimize(out.data());
    }
  state.SetBytesProcessed(state.iterations() * kBlocks * static_cast<int64_t>(kBlock));
}

void BM_PlainMemberRead(benchmark::State& state) {
  TEngineServices s;
  Mount(s, -1);
  // The same data bytes in 128 KiB runs straight from the members.
  const int64_t perMember = kBlocks * static_cast<int64_t>(kBlock) / 3;
  std::vector<uint8_t> buf(kBlock);
  for (auto _ : state)
    for (int32_t m = 0; m < 4; ++m)
      for (int64_t at = 0; at < perMember; at += static_cast<int64_t>(kBlock))
        s.general().ReadSectors(s.drives().Get(m), 8192 + at / 512, kBlock / 512, buf.data(), true);
  state.SetBytesProcessed(state.iterations() * kBlocks * static_cast<int64_t>(kBlock));
}
void BM_RaidZ1Healthy(benchmark::State& state) { ReadPool(state, -1); }
void BM_RaidZ1MemberAbsent(benchmark::State& state) { ReadPool(state, 1); }

zfsgen::TBytes Sample() {
  zfsgen::TBytes b(kBlock);
  // The step of 5 visits all 21 letters before repeating, so the text has a period of 21 bytes and
  // compresses well. Adding one at each 4,096th byte breaks the repetition now and then.
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>("dnode zap object set "[(i * 5) % 21] + (i % 4096 == 0));
  return b;
}

void Decode(benchmark::State& state, uint8_t codec) {
  const zfsgen::TBytes stored = zfsgen::Compress(Sample(), codec);
  std::vector<uint8_t> out;
  for (auto _ : state) {
    TZFS::DecompressBlock(stored, kBlock, out, codec);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kBlock));
}
void BM_LZ4Block(benchmark::State& state) { Decode(state, zfsgen::cmpLZ4); }
void BM_ZstdBlock(benchmark::State& state) { Decode(state, zfsgen::cmpZstd); }

void BM_LZ4Library(benchmark::State& state) {
  const zfsgen::TBytes stored = zfsgen::Compress(Sample(), zfsgen::cmpLZ4);
  std::vector<uint8_t> out(kBlock);
  // ZFS puts a 4-byte length before the LZ4 data, which the bare library does not know.
  // LZ4_decompress_safe needs the exact compressed length, here the rest of the buffer.
  const int len = static_cast<int>(stored.size()) - 4;
  for (auto _ : state) {
    LZ4_decompress_safe(reinterpret_cast<const char*>(stored.data() + 4), reinterpret_cast<char*>(out.data()), len,
                        static_cast<int>(kBlock));
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kBlock));
}

void BM_ZstdLibrary(benchmark::State& state) {
  const zfsgen::TBytes stored = zfsgen::Compress(Sample(), zfsgen::cmpZstd);
  std::vector<uint8_t> out(kBlock);
  for (auto _ : state) {
    // The zstd data follows an 8-byte ZFS header, which is skipped so that the library sees a
    // plain frame.
    ZSTD_decompress(out.data(), out.size(), stored.data() + 8, stored.size() - 8);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kBlock));
}

}  // namespace

BENCHMARK(BM_PlainMemberRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RaidZ1Healthy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RaidZ1MemberAbsent)->Unit(benchmark::kMillisecond);
// The library call and the reader's decoder run next to each other for each codec; the gap between
// them is the reader's own overhead.
BENCHMARK(BM_LZ4Library)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LZ4Block)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ZstdLibrary)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ZstdBlock)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
