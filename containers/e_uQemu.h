#pragma once
// The QEMU disk reader: QCOW (version 1) and QCOW2 images. The header gives
// the mount list its size and backing file; the two-level cluster tables give
// the grain map the virtual-disk service reads through. Its folder listing
// offers every virtual-disk file, since a QEMU host keeps disks of any format.
#include <cstdint>
#include <string>

#include "containers/e_uVM.h"

class TQemu {
 public:
  struct TQCOWHeader {
    int32_t version = 0;
    int64_t size = 0;
    int64_t cluster = 0;
    int32_t l2_table_items = 0;
    int32_t crypt_method = 0;
    int64_t l1_table_offset = 0;
    std::string backing_file;
    std::string backing_name, backing_problem;
  };
  struct TQCOW2Header {
    int32_t version = 0;
    int64_t cluster = 0;
    int64_t size = 0;
    int32_t crypt_method = 0;
    int32_t l1_size = 0;
    int64_t l1_table_offset = 0;
    int64_t refcount_table_offset = 0;
    int32_t refcount_table_clusters = 0;
    int32_t nb_snapshots = 0;
    int64_t snapshots_offset = 0;
    std::string backing_file;
    // Version 3: feature bits that change how the image must be read, and
    // the codec of compressed clusters.
    uint64_t incompatible_features = 0;
    uint8_t compression_type = 0;
    int32_t cluster_bits = 0;
    // The backing name as written, why it was not taken (backing_file
    // empty), and the format named for it in a header extension.
    std::string backing_name, backing_problem, backing_format;
  };

  TVMMountFiles GetFiles(const std::string& APath);
  // The disk's size and its backing file; AEntry, when given, also gets
  // the backing name as written, why it was refused and whether it is raw.
  void GetFileInfo(const TVMFileName& AFileName, TVMFileType AType, std::string& AParentPath, uint64_t& ASize,
                   TVMMountFile* AEntry = nullptr);
  // Why the image's data cannot be read as it means it ("" when it can).
  std::string Unsupported(const TVMFileName& AFileName, TVMFileType AType);
  // How many internal snapshots (states saved inside the image itself) a
  // QCOW2 image keeps; 0 for any other image.
  int64_t InternalSnapshots(const TVMFileName& AFileName, TVMFileType AType);
  void ReadGrains(const TVMFileName& AFileName, PVMFile AFile, TVMFileType AType);

  // Headers as read (public for the tests). False when the signature or a
  // required field is missing.
  static bool ReadQCOWHeader(const TVMFileName& AFileName, TQCOWHeader& h);
  static bool ReadQCOW2Header(const TVMFileName& AFileName, TQCOW2Header& h);
  // Whether this reader can read the image's data as the image means it:
  // encrypted images and images whose features it does not know are refused,
  // never read as plain clusters.
  static bool CanRead(const TQCOW2Header& h);
};

// The one QEMU reader of the program (tests make their own).
extern TQemu* Qemu;
