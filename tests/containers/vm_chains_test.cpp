// Virtual disks opened as users make them with qemu-img: overlays on a raw
// base, backing files in other folders or named by absolute paths, containers
// named .img, and files that only look like containers by their name. Every
// read is compared with qemu-img's own raw conversion; a parent that is gone
// or is no regular file, and an image this reader cannot read as meant, are
// named with their reason in the drive's record and give no bytes of their own.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <sstream>

#include "tests/containers/vmformats_support.h"

namespace qmt_vm_chains_test {

namespace {

using vmftest::TEngine;

// A 4 MiB raw disk of random bytes, and a folder for the test's files.
struct TChainDir {
  std::string root;
  TChainDir() : root(testkit::TempDir("vmchain")) {
    std::filesystem::create_directories(root + "/a");
    std::filesystem::create_directories(root + "/b");
    Sh("head -c 4194304 /dev/urandom >a/base.raw");
  }
  void Sh(const std::string& cmd) const {
    ASSERT_TRUE(testkit::Run("cd " + testkit::ShellQuote(root) + " && " + cmd)) << cmd;
  }
  std::string Path(const std::string& rel) const { return root + "/" + rel; }
  // What qemu-img reads from the image, flattened.
  std::string QemuSha(const std::string& rel, const char* format = "") const {
    const std::string out = Path("flat.raw");
    std::filesystem::remove(out);
    const std::string f = *format ? std::string(" -f ") + format : std::string();
    EXPECT_TRUE(testkit::Run("qemu-img convert" + f + " -O raw " + testkit::ShellQuote(Path(rel)) + " " +
                             testkit::ShellQuote(out)));
    return testkit::Sha256File(out);
  }
};

std::string DiskSha(TEngine& e, TDriveInfo& d) {
  const std::vector<uint8_t> got = vmftest::ReadDisk(e, d);
  return testkit::Sha256(got.data(), got.size());
}

bool HasNote(const TEngine& e, const TDriveInfo& d, const std::string& part, bool problem) {
  for (const TDrives::TOpenNote& n : e.ChainNotes(d))
    if (n.Problem == problem && n.Text.find(part) != std::string::npos) return true;
  return false;
}

std::string Notes(const TEngine& e, const TDriveInfo& d) {
  std::string s;
  for (const TDrives::TOpenNote& n : e.ChainNotes(d)) s += (n.Problem ? "! " : "  ") + n.Text + "\n";
  return s;
}

// Chains as qemu-img makes them: each top file, opened by itself (no
// listing of its folder first), reads as qemu-img flattens it, and its
// record names every parent it was read over.
TEST(VmChain, OverlaysReadThroughTheirParentsWhereverTheyLie) {
  struct TCase {
    const char* name;
    const char* make;  // shell commands in the test's folder
    const char* top;   // the file opened
    std::vector<const char*> parents;  // as the record names them, from the top
  };
  const std::vector<TCase> cases = {
      {"qcow2 over raw", "qemu-img create -q -f qcow2 -b base.raw -F raw a/c.qcow2", "a/c.qcow2", {"a/base.raw"}},
      {"backing in another folder",
       "qemu-img convert -O qcow2 a/base.raw a/base.qcow2 && "
       "qemu-img create -q -f qcow2 -b ../a/base.qcow2 -F qcow2 b/c.qcow2",
       "b/c.qcow2",
       {"a/base.qcow2"}},
      {"absolute backing name",
       "qemu-img convert -O qcow2 a/base.raw a/base.qcow2 && "
       "qemu-img create -q -f qcow2 -b \"$PWD/a/base.qcow2\" -F qcow2 b/c.qcow2",
       "b/c.qcow2",
       {"a/base.qcow2"}},
      {"three files over two folders",
       "qemu-img create -q -f qcow2 -b base.raw -F raw a/mid.qcow2 && "
       "qemu-io -f qcow2 -c 'write -P 0x21 1M 64k' a/mid.qcow2 >/dev/null && "
       "qemu-img create -q -f qcow2 -b ../a/mid.qcow2 -F qcow2 b/top.img",
       "b/top.img",
       {"a/mid.qcow2", "a/base.raw"}},
      // A raw base whose own bytes are a qcow2 image: read as the raw bytes
      // the child names it by, as qemu does.
      {"raw base that looks like a container",
       "qemu-img convert -O qcow2 a/base.raw a/looks.qcow2 && "
       "qemu-img create -q -f qcow2 -b looks.qcow2 -F raw a/c.qcow2 4M",
       "a/c.qcow2",
       {"a/looks.qcow2"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TEngine e;
    TChainDir t;
    t.Sh(c.make);
    // The top writes a pattern of its own over part of the base.
    t.Sh(std::string("qemu-io -f qcow2 -c 'write -P 0x5a 2M 96k' ") + c.top + " >/dev/null");
    TDriveInfo d = e.Open(t.Path(c.top));
    ASSERT_TRUE(d.DriveTypes.Has(dtVM)) << Notes(e, d);
    ASSERT_EQ(d.VMInfo.Snapshots.size(), c.parents.size() + 1) << Notes(e, d);
    EXPECT_EQ(DiskSha(e, d), t.QemuSha(c.top, "qcow2")) << Notes(e, d);
    for (const char* p : c.parents)
      EXPECT_TRUE(HasNote(e, d, ": parent " + t.Path(p), false)) << p << "\n" << Notes(e, d);
    for (const TDrives::TOpenNote& n : e.ChainNotes(d)) EXPECT_FALSE(n.Problem) << n.Text;
    EXPECT_EQ(vmftest::ReadDiskFailures(e, d).FailedCount(), 0);
  }
}

// A parent that is gone, or is a folder, a pipe or a device, is never read:
// the record names it with its reason, and the disk reads the overlay's own
// clusters; every other sector was the parent's and is unreadable, never
// zeros counted as read, nor bytes of that file.
TEST(VmChain, AMissingOrRefusedParentIsNamedWithItsReason) {
  struct TCase {
    const char* name;
    const char* backing;
    const char* reason;
  };
  const std::vector<TCase> cases = {
      {"missing", "gone.raw", "not found"},
      {"folder", "../b", "a folder, not a file"},
      {"pipe", "fifo", "not a regular file"},
      {"device", "/dev/zero", "not a regular file"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TEngine e;
    TChainDir t;
    t.Sh("mkfifo a/fifo");
    // Written over a zero base, then renamed unsafely: qemu-img writes the
    // name without opening it.
    t.Sh("truncate -s 4M a/zero.raw && qemu-img create -q -f qcow2 -b zero.raw -F raw a/c.qcow2");
    t.Sh("qemu-io -f qcow2 -c 'write -P 0x5a 1M 64k' a/c.qcow2 >/dev/null");
    t.Sh(std::string("qemu-img rebase -u -b ") + c.backing + " -F raw a/c.qcow2");
    TDriveInfo d = e.Open(t.Path("a/c.qcow2"));
    ASSERT_TRUE(d.DriveTypes.Has(dtVM));
    EXPECT_EQ(d.VMInfo.Snapshots.size(), 1u);
    EXPECT_TRUE(HasNote(e, d, std::string("parent ") + c.backing + " refused: " + c.reason, true)) << Notes(e, d);
    ASSERT_EQ(d.SectorsCount, 8192);
    const vmftest::TDiskRead got = vmftest::ReadDiskFailures(e, d);
    std::vector<uint8_t> want(4u << 20, 0);
    std::fill(want.begin() + (1 << 20), want.begin() + (1 << 20) + (64 << 10), 0x5a);
    EXPECT_TRUE(got.bytes == want);
    EXPECT_TRUE(got.All(2048, 128, 0));
    EXPECT_EQ(got.FailedCount(), 8192 - 128);
  }
}

// Which sectors of a chain's top file qemu-img reads from which layer, from
// `qemu-img map`: per 512-byte sector the depth (0: the top file itself) and
// the byte offset in the file of that layer (-1 where it holds no data).
struct TLayerMap {
  std::vector<int> depth;
  std::vector<int64_t> offset;
};
TLayerMap QemuMap(const TChainDir& t, const std::string& top, const char* format, int64_t sectors) {
  TLayerMap m;
  m.depth.assign(static_cast<size_t>(sectors), -1);
  m.offset.assign(static_cast<size_t>(sectors), -1);
  t.Sh("qemu-img map -f " + std::string(format) + " --output=json " + top +
       " | python3 -c 'import json,sys\nfor e in json.load(sys.stdin): "
       "print(e[\"start\"], e[\"length\"], e[\"depth\"], e.get(\"offset\", -1) if e[\"data\"] else -1)' >map.txt");
  const std::vector<uint8_t> text = testkit::ReadFile(t.Path("map.txt"));
  std::istringstream in(std::string(text.begin(), text.end()));
  int64_t start = 0, length = 0, offset = 0;
  int depth = 0;
  while (in >> start >> length >> depth >> offset)
    for (int64_t b = 0; b < length; b += 512) {
      const int64_t s = (start + b) / 512;
      if (s < 0 || s >= sectors) continue;
      m.depth[static_cast<size_t>(s)] = depth;
      m.offset[static_cast<size_t>(s)] = offset < 0 ? -1 : offset + b;
    }
  return m;
}

// A chain qemu-img made, whose parent is then taken away, cut short (an
// interrupted copy), or changed after the child was made over it, or whose
// top file is cut. The child's own clusters read as qemu-img read them from
// the whole chain; every sector the child leaves to a parent that cannot
// give it is unreadable (zeros, counted as failed), never zeros or another
// state's bytes counted as read; the rest of the parent reads as before;
// and the record names what was wrong.
TEST(VmChain, SectorsAParentCannotGiveAreUnreadable) {
  struct TCase {
    const char* name;
    const char* format;   // of the top file
    const char* make;     // the whole chain, in a/
    const char* damage;   // what happens to it after
    const char* note;     // what the record says
    // Whether a sector qemu-img read from layer `depth` at byte `offset`
    // of that layer's file can no longer be read, the top file now being
    // `top` bytes long.
    std::function<bool(int depth, int64_t offset, int64_t top)> lost;
  };
  const std::vector<TCase> cases = {
      {"qcow2 parent gone", "qcow2",
       "qemu-img convert -O qcow2 a/base.raw a/base.qcow2 && "
       "qemu-img create -q -f qcow2 -b base.qcow2 -F qcow2 a/top.qcow2",
       "rm a/base.qcow2", "parent base.qcow2 refused: not found", [](int d, int64_t, int64_t) { return d > 0; }},
      {"qcow2 parent cut", "qcow2",
       "qemu-img convert -O qcow2 a/base.raw a/base.qcow2 && "
       "qemu-img create -q -f qcow2 -b base.qcow2 -F qcow2 a/top.qcow2",
       "head -c 2M a/base.qcow2 >a/cut && mv a/cut a/base.qcow2", "base.qcow2: cut short, it ends at byte 2097152",
       [](int d, int64_t off, int64_t) { return d > 0 && off + 512 > (2 << 20); }},
      {"raw parent cut", "qcow2", "qemu-img create -q -f qcow2 -b base.raw -F raw a/top.qcow2",
       "head -c 3M a/base.raw >a/cut && mv a/cut a/base.raw", "ends at sector 6144 of 8192",
       [](int d, int64_t off, int64_t) { return d > 0 && off + 512 > (3 << 20); }},
      {"top file cut", "qcow2",
       "qemu-img convert -O qcow2 a/base.raw a/base.qcow2 && "
       "qemu-img create -q -f qcow2 -b base.qcow2 -F qcow2 a/top.qcow2",
       // The child's one data run was written last, at the file's end.
       "head -c $(( $(stat -c %s a/top.qcow2) - 32768 )) a/top.qcow2 >a/cut && mv a/cut a/top.qcow2", "top.qcow2: cut short",
       [](int d, int64_t off, int64_t top) { return d == 0 && off + 512 > top; }},
      {"vmdk parent gone", "vmdk",
       "qemu-img convert -O vmdk -o subformat=twoGbMaxExtentSparse a/base.raw a/base.vmdk && "
       "qemu-img create -q -f vmdk -o subformat=twoGbMaxExtentSparse -b base.vmdk -F vmdk a/top.vmdk",
       "rm a/base.vmdk a/base-s001.vmdk", "parent base.vmdk refused: not found", [](int d, int64_t, int64_t) { return d > 0; }},
      {"vmdk parent written since", "vmdk",
       "qemu-img convert -O vmdk -o subformat=twoGbMaxExtentSparse a/base.raw a/base.vmdk && "
       "qemu-img create -q -f vmdk -o subformat=twoGbMaxExtentSparse -b base.vmdk -F vmdk a/top.vmdk",
       "qemu-io -f vmdk -c 'write -P 0x77 3M 64k' a/base.vmdk >/dev/null", "not this disk's parent",
       [](int d, int64_t, int64_t) { return d > 0; }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TEngine e;
    TChainDir t;
    t.Sh(c.make);
    const std::string top = std::string("a/top.") + c.format;
    t.Sh(std::string("qemu-io -f ") + c.format + " -c 'write -P 0x5a 2M 96k' " + top + " >/dev/null");
    const std::string whole = t.Path("whole.raw");
    t.Sh(std::string("qemu-img convert -f ") + c.format + " -O raw " + top + " whole.raw");
    const std::vector<uint8_t> want = testkit::ReadFile(whole);
    ASSERT_EQ(want.size(), 4u << 20);
    const TLayerMap map = QemuMap(t, top, c.format, 8192);
    t.Sh(c.damage);

    const auto topBytes = static_cast<int64_t>(std::filesystem::file_size(t.Path(top)));

    TDriveInfo d = e.Open(t.Path(top));
    ASSERT_TRUE(d.DriveTypes.Has(dtVM)) << Notes(e, d);
    ASSERT_EQ(d.SectorsCount, 8192) << Notes(e, d);
    EXPECT_TRUE(HasNote(e, d, c.note, true)) << Notes(e, d);
    const vmftest::TDiskRead got = vmftest::ReadDiskFailures(e, d);
    int64_t lost = 0, wrong = 0, unexpected = 0;
    for (int64_t s = 0; s < 8192; ++s) {
      const size_t i = static_cast<size_t>(s);
      const bool gone = c.lost(map.depth[i], map.offset[i], topBytes);
      lost += gone;
      if (gone != (got.failed[i] == 1)) ++unexpected;
      if (!got.failed[i] && !std::equal(want.begin() + s * 512, want.begin() + s * 512 + 512, got.bytes.begin() + s * 512))
        ++wrong;
    }
    EXPECT_GT(lost, 0);
    EXPECT_EQ(got.FailedCount(), lost) << Notes(e, d);
    EXPECT_EQ(unexpected, 0);
    EXPECT_EQ(wrong, 0);
    // The child's own clusters read in every case but a cut top file.
    if (std::string(c.name) != "top file cut") {
      EXPECT_TRUE(got.All(4096, 192, 0));
    }
  }
}

// Containers are known by their signature, not their name: a qcow2, VHDX,
// VDI or VMDK named .img is a virtual disk; a file named .vhd or .vdi that
// holds no such header is a raw image.
TEST(VmChain, ContainersAreKnownByTheirSignature) {
  TChainDir t;
  struct TCase {
    const char* format;
    const char* options;
  };
  for (const TCase& c : {TCase{"qcow2", ""}, TCase{"vhdx", ""}, TCase{"vdi", ""},
                         TCase{"vmdk", "-o subformat=monolithicSparse"}, TCase{"vpc", "-o subformat=dynamic"}}) {
    SCOPED_TRACE(c.format);
    TEngine e;
    const std::string rel = std::string("b/") + c.format + ".img";
    t.Sh(std::string("qemu-img convert -O ") + c.format + " " + c.options + " a/base.raw " + rel);
    const int32_t n = e.drives.Mount(t.Path(rel), false);
    ASSERT_GE(n, 0);
    PDriveInfo d = e.drives.Get(n);
    ASSERT_TRUE(d->DriveTypes.Has(dtVM));
    EXPECT_EQ(DiskSha(e, *d), t.QemuSha(rel, c.format));
  }
  for (const char* name : {"b/plain.vhd", "b/plain.vdi"}) {
    SCOPED_TRACE(name);
    TEngine e;
    t.Sh(std::string("cp a/base.raw ") + name);
    const int32_t n = e.drives.Mount(t.Path(name), false);
    ASSERT_GE(n, 0);
    PDriveInfo d = e.drives.Get(n);
    EXPECT_FALSE(d->DriveTypes.Has(dtVM));
    EXPECT_EQ(d->SectorsCount, 8192);
    EXPECT_EQ(testkit::Sha256(e.ReadAll(d, 8192).data(), 4u << 20), testkit::Sha256File(t.Path("a/base.raw")));
  }
}

// qcow2 images whose clusters this reader cannot read as meant say why;
// nothing of them is read.
TEST(VmChain, UnsupportedQcow2SaysWhy) {
  TChainDir t;
  t.Sh("qemu-img create -q -f qcow2 -o extended_l2=on a/extl2.img 4M");
  t.Sh("qemu-io -f qcow2 -c 'write -P 0x5a 0 64k' a/extl2.img >/dev/null");
  // qemu-img times the key derivation before it writes a LUKS image and
  // refuses ("Unable to get accurate CPU usage") when its first timing reads
  // as zero, which happens now and then on a fast or busy machine: it is
  // asked again, and if it still refuses, a plain qcow2 of its making gets
  // the LUKS method in its header, the field this reader goes by.
  t.Sh("for i in 1 2 3 4 5; do qemu-img create -q -f qcow2 --object secret,id=s0,data=pw "
       "-o encrypt.format=luks,encrypt.key-secret=s0,encrypt.iter-time=10 a/luks.qcow2 4M 2>a/luks.err && break; "
       "grep -q 'accurate CPU usage' a/luks.err || { cat a/luks.err >&2; exit 1; }; rm -f a/luks.qcow2; sleep 0.2; done; "
       "[ -s a/luks.qcow2 ] || { qemu-img create -q -f qcow2 a/luks.qcow2 4M && "
       "printf '\\000\\000\\000\\002' | dd of=a/luks.qcow2 bs=1 seek=32 conv=notrunc status=none; }");
  for (const auto& [file, why] : {std::pair{"a/extl2.img", "extended L2 entries"},
                                  std::pair{"a/luks.qcow2", "LUKS encryption"}}) {
    SCOPED_TRACE(file);
    TEngine e;
    TDriveInfo d = e.Open(t.Path(file));
    EXPECT_TRUE(HasNote(e, d, std::string(": not supported (") + why + ")", true)) << Notes(e, d);
    EXPECT_EQ(d.SectorsCount, 0);
  }
}

// A descriptor's extent lines are known by their access word, with or
// without the comment before them; an extent that names no regular file
// holds nothing, so the disk claims none of its size.
TEST(VmChain, VmdkExtentsByTheirFirstWord) {
  TChainDir t;
  struct TCase {
    const char* name;
    std::string extents;
    int64_t sectors;
    const char* problem;
  };
  const std::vector<TCase> cases = {
      {"no comment", "RW 8192 FLAT \"base.raw\" 0\n", 8192, nullptr},
      {"read-only and read-write", "RDONLY 4096 FLAT \"base.raw\" 0\nRW 4096 FLAT \"base.raw\" 4096\n", 8192, nullptr},
      {"device extent", "RW 4294967296 FLAT \"/dev/zero\" 0\n", 0, "extent /dev/zero refused: not a regular file"},
      {"missing extent", "RW 8192 FLAT \"gone.raw\" 0\n", 0, "extent gone.raw refused: not found"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TEngine e;
    const std::string path = t.Path("a/d.vmdk");
    const std::string text = "# Disk DescriptorFile\nversion=1\nCID=fffffffe\nparentCID=ffffffff\n"
                             "createType=\"monolithicFlat\"\n" + c.extents + "ddb.adapterType = \"ide\"\n";
    testkit::WriteFile(path, text.data(), text.size());
    TDriveInfo d = e.Open(path);
    ASSERT_TRUE(d.DriveTypes.Has(dtVM)) << Notes(e, d);
    EXPECT_EQ(d.SectorsCount, c.sectors) << Notes(e, d);
    if (c.problem) {
      EXPECT_TRUE(HasNote(e, d, c.problem, true)) << Notes(e, d);
      continue;
    }
    EXPECT_EQ(DiskSha(e, d), testkit::Sha256File(t.Path("a/base.raw")));
    // qemu reads RW extents only: it is the oracle of those.
    if (c.extents.rfind("RDONLY", 0) != 0) {
      EXPECT_EQ(DiskSha(e, d), t.QemuSha("a/d.vmdk", "vmdk"));
    }
  }
}

}  // namespace

}  // namespace qmt_vm_chains_test
