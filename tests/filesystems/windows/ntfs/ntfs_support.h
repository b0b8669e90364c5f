#pragma once
// Shared set-up of the NTFS tests: the fixture image made by
// tests/fixtures/make_ntfs.sh, services pointed to by the globals, and the
// path of every found entry.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engine/e_uServices.h"
#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "filesystems/windows/ntfs/e_uNTFS.h"
#include "tests/support/testkit.h"

namespace ntfstest {

// Builds (once, under the fixture cache, shared by all test processes) the
// fixture folder and returns it.
inline std::string Fixture() {
  // Keyed by the scripts that make it, so a changed fixture is never taken
  // from an older cache.
  static const std::string key =
      testkit::Sha256File(testkit::SourcePath("tests/fixtures/make_ntfs.sh")).substr(0, 8) +
      testkit::Sha256File(testkit::SourcePath("tests/fixtures/ntfs_tool.c")).substr(0, 8);
  const std::string dir = std::string(QM_FIXTURE_CACHE) + "/ntfs/basic-" + key;
  if (!std::filesystem::exists(dir + "/done")) {
    std::filesystem::create_directories(std::string(QM_FIXTURE_CACHE) + "/ntfs");
    testkit::Run("flock " + std::string(QM_FIXTURE_CACHE) + "/ntfs/.lock bash " +
                 testkit::SourcePath("tests/fixtures/make_ntfs.sh") + " " + dir);
  }
  return dir;
}

inline std::string Src(const std::string& name) { return Fixture() + "/src/" + name; }

// Writes one 1024-byte MFT record with valid fixups.
class RecordWriter {
 public:
  explicit RecordWriter(uint16_t flags) : rec_(1024, 0) {
    std::memcpy(rec_.data(), "FILE", 4);
    Put16(4, 48);  // update-sequence array
    Put16(6, 3);
    Put16(20, 56);  // first attribute
    Put16(22, flags);
    pos_ = 56;
  }
  void Resident(uint32_t type, const std::vector<uint8_t>& value) {
    const uint32_t len = static_cast<uint32_t>((24 + value.size() + 7) / 8 * 8);
    Put32(pos_, type);
    Put32(pos_ + 4, len);
    Put32(pos_ + 16, static_cast<uint32_t>(value.size()));
    Put16(pos_ + 20, 24);
    std::copy(value.begin(), value.end(), rec_.begin() + pos_ + 24);
    pos_ += len;
  }
  void NonResident(uint32_t type, int64_t allocated, int64_t dataSize) {
    NonResident(type, 0, allocated / 4096 - 1, allocated, dataSize,
                {0x11, static_cast<uint8_t>(allocated / 4096), 0x20});
  }
  // A non-resident extent covering VCNs first..last with the given run list.
  void NonResident(uint32_t type, int64_t first, int64_t last, int64_t allocated,
                   int64_t dataSize, const std::vector<uint8_t>& runs) {
    const uint32_t len = static_cast<uint32_t>((64 + runs.size() + 1 + 7) / 8 * 8);
    Put32(pos_, type);
    Put32(pos_ + 4, len);
    rec_[pos_ + 8] = 1;
    Put64(pos_ + 16, first);
    Put64(pos_ + 24, last);
    Put16(pos_ + 32, 64);
    Put64(pos_ + 40, allocated);
    Put64(pos_ + 48, dataSize);
    Put64(pos_ + 56, dataSize);
    std::copy(runs.begin(), runs.end(), rec_.begin() + pos_ + 64);
    pos_ += len;
  }
  // An attribute-list entry naming the record that holds an attribute.
  static std::vector<uint8_t> ListEntry(uint32_t type, int64_t record, int64_t firstVcn) {
    std::vector<uint8_t> e(32, 0);
    std::memcpy(&e[0], &type, 4);
    e[4] = 32;
    e[6] = 0;
    e[7] = 26;
    std::memcpy(&e[8], &firstVcn, 8);
    std::memcpy(&e[16], &record, 6);
    return e;
  }
  void SetBase(int64_t base) { std::memcpy(&rec_[32], &base, 6); }
  static std::vector<uint8_t> FileName(int64_t parent, uint8_t ns, const std::u16string& name,
                                       int64_t size = 0) {
    std::vector<uint8_t> v(66 + 2 * name.size(), 0);
    std::memcpy(&v[0], &parent, 6);
    std::memcpy(&v[48], &size, 8);
    v[64] = static_cast<uint8_t>(name.size());
    v[65] = ns;
    std::memcpy(&v[66], name.data(), 2 * name.size());
    return v;
  }
  // Where the next attribute goes.
  size_t Pos() const { return pos_; }
  // The record as it is in memory: no update-sequence words in place, and
  // only its used bytes (through the end marker), as the log holds it.
  std::vector<uint8_t> InMemory() {
    Put32(pos_, 0xFFFFFFFF);
    Put16(48, 7);
    return std::vector<uint8_t>(rec_.begin(), rec_.begin() + pos_ + 8);
  }
  std::vector<uint8_t> Finish() {
    Put32(pos_, 0xFFFFFFFF);
    // Fixups: sequence number 7 at the end of both strides.
    Put16(48, 7);
    Put16(50, Get16(510));
    Put16(52, Get16(1022));
    Put16(510, 7);
    Put16(1022, 7);
    return rec_;
  }

 private:
  void Put16(size_t o, uint16_t v) { std::memcpy(&rec_[o], &v, 2); }
  void Put32(size_t o, uint32_t v) { std::memcpy(&rec_[o], &v, 4); }
  void Put64(size_t o, int64_t v) { std::memcpy(&rec_[o], &v, 8); }
  uint16_t Get16(size_t o) const {
    uint16_t v;
    std::memcpy(&v, &rec_[o], 2);
    return v;
  }
  std::vector<uint8_t> rec_;
  size_t pos_;
};


class NtfsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AnalyseRunning = true;
  }
  void TearDown() override {
    AnalyseRunning = false;
  }
  int32_t AddImage(const std::string& path) {
    TDriveInfo d;
    d.Drive = path;
    d.SectorsCount = static_cast<int64_t>(std::filesystem::file_size(path) / 512);
    d.FileSystem = fsNTFS;
    return drives.Add(d);
  }
  // Analyses the image and returns the drive number.
  int32_t Analyse(const std::string& path) {
    const int32_t n = AddImage(path);
    ntfs.AnalyseSystem(n);
    return n;
  }
  // Path of a found entry from the drive root, "/"-separated.
  std::string PathOf(int64_t index) {
    std::string path;
    std::map<int64_t, int64_t> folderOf;  // FirstCluster -> index, folders only
    for (int64_t i = 0; i < files.Count(); ++i)
      if (files.List[i].FileInfo.blnFolder) folderOf.emplace(files.List[i].FileInfo.FirstCluster, i);
    int64_t cur = index;
    for (int guard = 0; guard < 64; ++guard) {
      const TFile& f = files.List[static_cast<size_t>(cur)];
      path = "/" + f.FileInfo.strName + path;
      if (f.ParentCluster == FC_ROOT) return path;
      auto it = folderOf.find(f.ParentCluster);
      if (it == folderOf.end()) return "?" + path;
      cur = it->second;
    }
    return "?" + path;
  }
  int64_t Find(const std::string& path) {
    for (int64_t i = 0; i < files.Count(); ++i)
      if (PathOf(i) == path) return i;
    return -1;
  }
  std::vector<uint8_t> ReadAll(const TFile& f, int32_t ads = -1, int64_t piece = 128 * 1024,
                               int64_t size = -1) {
    std::vector<uint8_t> all, part;
    const int64_t total = size >= 0 ? size : f.FileInfo.aSize;
    for (int64_t pos = 0; pos < total; pos += piece) {
      ntfs.GetFileData(drives.Get(f.FileInfo.aDriveNumber), part, f, pos, piece, ads, 0);
      if (part.empty()) break;
      all.insert(all.end(), part.begin(), part.end());
    }
    return all;
  }

  TEngineServices services;
  TDrives& drives = services.drives();
  TGeneral& general = services.general();
  TFiles& files = services.files();
  TNTFS& ntfs = services.ntfs();
};

}  // namespace ntfstest
