#pragma once
// What the tests of the VDI, VHD, VHDX, Parallels and QCOW readers share: the
// engine with every virtual-disk reader, the fixture set of
// tests/fixtures/make_vmformats.sh, and small writers of the images no tool
// makes (differencing VHD, VHDX children and 4096-byte sectors, VDI children,
// old Parallels images).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "containers/e_uHyperV.h"
#include "containers/e_uParallels.h"
#include "containers/e_uQemu.h"
#include "containers/e_uVirtualBox.h"
#include "tests/containers/vmdk_support.h"

namespace vmftest {

inline const std::string& Fixtures() {
  static const std::string dir = [] {
    const std::string cache = QM_FIXTURE_CACHE;
    const std::string out = cache + "/vmformats";
    testkit::Run("bash " + testkit::ShellQuote(testkit::SourcePath("tests/fixtures/make_vmformats.sh")) + " " +
                 testkit::ShellQuote(out) + " " + testkit::ShellQuote(cache + "/vmdk") + " " +
                 testkit::ShellQuote(cache + "/fat"));
    return out;
  }();
  return dir;
}

// The engine with the virtual-disk service and all its format readers.
struct TEngine : vmdktest::TVMEngine {
  TVirtualBox virtualBox;
  THyperV hyperV;
  TParallels parallels;
  TQemu qemu;
  TEngine() {
    VirtualBox = &virtualBox;
    HyperV = &hyperV;
    Parallels = &parallels;
    Qemu = &qemu;
  }
  ~TEngine() {
    VirtualBox = nullptr;
    HyperV = nullptr;
    Parallels = nullptr;
    Qemu = nullptr;
  }
};

inline void PutBE32(std::vector<uint8_t>& b, size_t off, uint32_t v) {
  if (b.size() < off + 4) b.resize(off + 4);
  for (int i = 0; i < 4; ++i) b[off + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
inline void PutBE64(std::vector<uint8_t>& b, size_t off, uint64_t v) {
  PutBE32(b, off, static_cast<uint32_t>(v >> 32));
  PutBE32(b, off + 4, static_cast<uint32_t>(v));
}
inline void Put16(std::vector<uint8_t>& b, size_t off, uint16_t v) {
  if (b.size() < off + 2) b.resize(off + 2);
  b[off] = static_cast<uint8_t>(v);
  b[off + 1] = static_cast<uint8_t>(v >> 8);
}
// A GUID whose text (TVM::GetUUID) is "{xxxxxxxx-....}": the first 4 bytes
// little-endian, as Windows stores them.
inline void PutGuid(std::vector<uint8_t>& b, size_t off, const std::string& text) {
  // text: {aabbccdd-eeff-gghh-iijj-kkllmmnnoopp}
  std::string hex;
  for (char c : text)
    if (std::isxdigit(static_cast<unsigned char>(c))) hex += c;
  auto byte = [&](size_t i) { return static_cast<uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16)); };
  const uint8_t order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  if (b.size() < off + 16) b.resize(off + 16);
  for (size_t i = 0; i < 16; ++i) b[off + i] = byte(order[i]);
}
inline void PutUtf16(std::vector<uint8_t>& b, size_t off, const std::string& ascii) {
  for (size_t i = 0; i < ascii.size(); ++i) Put16(b, off + 2 * i, static_cast<uint8_t>(ascii[i]));
}

// Every sector of a drive read straight through the service.
inline std::vector<uint8_t> ReadDisk(TEngine& e, TDriveInfo& d) {
  std::vector<uint8_t> out(static_cast<size_t>(d.SectorsCount * 512));
  for (int64_t s = 0; s < d.SectorsCount;) {
    const int64_t n = std::min<int64_t>(1999, d.SectorsCount - s);
    if (e.vm.ReadSectors(&d, s, n, out.data() + s * 512) != n * 512) {
      ADD_FAILURE() << "short read at " << s;
      break;
    }
    s += n;
  }
  return out;
}

// Every sector of a virtual disk through the sector entry, as an analysis
// reads it: the bytes, and which sectors came back unreadable (1) rather
// than read (0).
struct TDiskRead {
  std::vector<uint8_t> bytes;
  std::vector<uint8_t> failed;
  int64_t FailedCount() const { return std::count(failed.begin(), failed.end(), 1); }
  // Sectors [first, first + count) all failed (want 1) or all read (want 0).
  bool All(int64_t first, int64_t count, uint8_t want) const {
    if (first < 0 || first + count > static_cast<int64_t>(failed.size())) return false;
    return std::all_of(failed.begin() + first, failed.begin() + first + count, [&](uint8_t f) { return f == want; });
  }
};
inline TDiskRead ReadDiskFailures(TEngine& e, TDriveInfo& d) {
  TDiskRead r;
  r.bytes.assign(static_cast<size_t>(d.SectorsCount * 512), 0);
  r.failed.assign(static_cast<size_t>(d.SectorsCount), 0);
  for (int64_t s = 0; s < d.SectorsCount;) {
    const int64_t n = std::min<int64_t>(256, d.SectorsCount - s);
    e.general.ReadSectors(&d, s, n, r.bytes.data() + s * 512);
    for (const TSectorRange& f : e.general.FailedSectors())
      for (int64_t k = std::max<int64_t>(f.First, s); k < std::min<int64_t>(f.First + f.Count, s + n); ++k)
        r.failed[static_cast<size_t>(k)] = 1;
    s += n;
  }
  return r;
}

}  // namespace vmftest
