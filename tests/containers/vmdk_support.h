#pragma once
// What the VMware disk tests share: the engine services with the virtual-disk
// service, the fixture set of tests/fixtures/make_vmdk.sh, and small writers of
// the extent kinds qemu-img does not make (server sparse, SESparse).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "containers/e_uVM.h"
#include "containers/e_uVMware.h"
#include "engine/e_uServices.h"
#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "engine/e_uPartitionsInfo.h"
#include "filesystems/windows/fat/e_uFAT.h"
#include "tests/support/testkit.h"

namespace vmdktest {

// The fixture folder (made once per build tree).
inline const std::string& Fixtures() {
  static const std::string dir = [] {
    const std::string out = std::string(QM_FIXTURE_CACHE) + "/vmdk";
    const std::string fat = std::string(QM_FIXTURE_CACHE) + "/fat";
    testkit::Run("bash " + testkit::ShellQuote(testkit::SourcePath("tests/fixtures/make_vmdk.sh")) + " " +
                 testkit::ShellQuote(out) + " " + testkit::ShellQuote(fat));
    return out;
  }();
  return dir;
}

// A whole file in one read (the fixtures are tens of MiB; byte-wise stream
// reads of them are slow under the sanitizers).
inline std::vector<uint8_t> Slurp(const std::string& path) {
  std::vector<uint8_t> v;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    if (fseeko(f, 0, SEEK_END) == 0) {
      v.resize(static_cast<size_t>(ftello(f)));
      fseeko(f, 0, SEEK_SET);
      if (std::fread(v.data(), 1, v.size(), f) != v.size()) v.clear();
    }
    std::fclose(f);
  }
  return v;
}

inline void Put32(std::vector<uint8_t>& b, size_t off, uint32_t v) {
  if (b.size() < off + 4) b.resize(off + 4);
  for (int i = 0; i < 4; ++i) b[off + i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void Put64(std::vector<uint8_t>& b, size_t off, uint64_t v) {
  if (b.size() < off + 8) b.resize(off + 8);
  for (int i = 0; i < 8; ++i) b[off + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Bytes that differ in every sector of a run.
inline std::vector<uint8_t> Pattern(size_t bytes, uint32_t seed) {
  std::vector<uint8_t> v(bytes);
  for (size_t i = 0; i < bytes; ++i) v[i] = static_cast<uint8_t>((i * 131 + seed * 7 + (i >> 9) * 13) ^ (i >> 3));
  return v;
}

// The engine's services for one test, with the virtual-disk service and the
// VMware reader, pointed at by the globals.
struct TVMEngine {
  TEngineServices services;
  TDrives& drives = services.drives();
  TGeneral& general = services.general();
  TFiles& files = services.files();
  TPartitionsInfo& parts = services.partitions();
  TFAT& fat = services.fat();
  TVM& vm = services.vm();
  TVMware& vmware = services.vmware();
  TVMEngine() {
  }
  ~TVMEngine() {
  }
  // Every sector of a drive through the sector entry, in odd-sized pieces so
  // that reads start and end inside grains.
  std::vector<uint8_t> ReadAll(PDriveInfo d, int64_t sectors) {
    std::vector<uint8_t> out(static_cast<size_t>(sectors * 512));
    for (int64_t s = 0; s < sectors;) {
      const int64_t n = std::min<int64_t>(2047, sectors - s);
      const int got = general.ReadSectors(d, d->FirstSector + s, n, out.data() + s * 512);
      if (got != n * 512) {
        ADD_FAILURE() << "short read at sector " << s << ": " << got;
        break;
      }
      s += n;
    }
    return out;
  }
  // What reading a drive's chain noted, in the order noted.
  std::vector<TDrives::TOpenNote> ChainNotes(const TDriveInfo& d) const {
    std::vector<TDrives::TOpenNote> out;
    for (const TDrives::TOpenNote& n : drives.OpenNotes)
      if (n.Drive == d.Drive && n.Source == TDrives::TNoteSource::Chain) out.push_back(n);
    return out;
  }
  // A record made a virtual disk the way mounting does it.
  TDriveInfo Open(const std::string& path) {
    TDriveInfo r;
    r.Drive = path;
    r.DriveTypes = {dtMounted};
    vm.CheckDrive(path, &r);
    return r;
  }
};

}  // namespace vmdktest
