// Drive and file entries of the analysis file: every nested record goes out
// and comes back, the fields the file does not hold come back cleared, and
// thumbnails travel only when they fit.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "output/analysis/composite_records.h"
#include "output/analysis/entries.h"
#include "tests/support/testkit.h"

namespace qmt_records_test {

namespace {

using namespace analysis;

// The seed goes into BlockSize and Name, so the four sets that FullRecord builds differ: seed 3
// gives a block size of 65539 and the name "md3". With equal sets, one read into another's place
// would go unnoticed.
TRaidInfo SampleRaid(int32_t seed) {
  TRaidInfo r;
  r.Manufacturer = rmLinux;
  r.Status = rsRecoverable;
  r.RaidType = rt6;
  r.BlockOrder = rboLeftAsynchronous;
  r.BlockSize = 65536 + seed;
  r.DisksInGroup = 4;
  r.ParityGroupOffset = true;
  r.RotateParity = 2;
  r.RotateFirstParity = 3;
  r.ParityQAbsoluteDiskNumbers = true;
  r.UnraidDiskNumber = 7;  // not stored
  r.BytesPerSector = 4096;
  r.ByteOrder = rbo4ByteReverse;
  r.Name = "md" + std::to_string(seed);
  // More than 4294967295, the most 32 bits hold, so a size cut to four bytes would come back as
  // another number.
  r.Size = 5000000000LL;
  // The first disk goes in with IsParentDrive true so that the test of unstored fields has a flag
  // to see cleared. The second names no drive (-1), and the third has a Size of 1LL << 40, again
  // too wide for 32 bits.
  r.Disks = {{true, 2, 1048576, 999}, {false, -1, 0, 0}, {false, 4, 512, 1LL << 40}};
  return r;
}

// A drive record with every stored field away from its cleared value.
TDriveInfo FullRecord() {
  TDriveInfo d;
  // Fields not set below must hold their cleared values, because the loading side starts from
  // ClearInfo too and the tests compare whole entries byte by byte. Lines marked "not stored" are
  // set on purpose: they give the loading tests something that must disappear.
  TDrives::ClearInfo(d);
  // The last character takes two bytes in UTF-8, so the name has four characters but five bytes. A
  // text stored by the wrong one of these lengths would not compare equal after loading.
  d.VolumeName = "Vol\xC3\xA9";
  d.Caption = "Card (E:)";
  d.Drive = "/images/card.img";
  d.DriveLetter = "E";
  d.Serial = "SN-1";
  d.DriveTypes = {dtMounted, dtVolume, dtHidden};
  d.PartitionType = {ptPrimary, ptAppleRaid};
  d.ReceivedType = rtAutodetected;
  d.FileSystem = fsNTFS;
  d.DriveIcon = 17;
  d.WSSInfo.Segments = {{10, 20, SampleRaid(1)}};
  d.LVMInfo.Name = "lv";
  d.LVMInfo.ID = "abc";
  d.LVMInfo.Path = "/dev/vg/lv";  // not stored
  d.LVMInfo.IsVMOnLVM = true;     // not stored
  TLVMSegment seg;
  seg.Offset = 1;
  seg.Size = 2;
  seg.Stripe = {3, 4};
  seg.Raid = SampleRaid(2);
  seg.Thin.DriveNumber = 5;
  seg.Thin.Items = {{10, 20, 30}};
  d.LVMInfo.Segments = {seg};
  TVMFile vf;
  vf.Path = "/vm/disk.vmdk";
  vf.FirstSector = 8;
  vf.SectorCount = 9;
  // FirstSector, OffsetSector and SectorCount get 1, 2 and 3, so a swap between them shows. The
  // grain is also marked compressed, which the file does not keep.
  vf.Grains = {{1, 2, 3, true, vcDeflate, 77, 88}};
  // The second snapshot has no files, so an empty inner list travels right behind a filled one.
  d.VMInfo.Snapshots = {{-1, {vf}}, {0, {}}};
  d.RaidInfo = SampleRaid(3);
  d.FATInfo.SectorsPerCluster = 8;
  d.FATInfo.FATCount = 2;
  d.FATInfo.FATFirstSector = 32;
  d.FATInfo.FATSize = 100;
  d.FATInfo.RootDirFirstSector = 2;
  d.FATInfo.RootDirFirstCluster = 2;
  d.FATInfo.RootDirMaxFiles = 512;
  d.FATInfo.DataFirstSector = 232;
  // 0xFFFFFFFF fills all 32 bits while 0x0FFFFFFF leaves the top four clear. Masking the entries
  // to 28 bits anywhere on the way would make the two equal and fail the comparison.
  d.FATInfo.FATTable = {0x0FFFFFF8, 0xFFFFFFFF, 3, 0x0FFFFFFF};
  d.FATInfo.LastSector = 1234;
  d.FATInfo.LastCluster = 56;
  d.FATInfo.WaitingSectors = {7, -8};
  d.exFATInfo.SectorsPerCluster = 64;
  d.exFATInfo.ClusterCount = 1000;
  d.exFATInfo.WaitingSectors = {99};
  d.NTFSInfo.SectorsPerCluster = 8;
  d.NTFSInfo.MFTRecordSize = 4096;
  d.NTFSInfo.MFTFirstSector = 786432;
  // The pair of zeros in the middle is an ordinary element: the list must come back with three
  // entries, not end at the zeros.
  d.NTFSInfo.MFTStructure = {{100, 0}, {0, 0}, {101, 512}};
  d.NTFSInfo.PartRecMFTStructure = {{5, 600}};
  d.NTFSInfo.MFTUsage = {0xFF, 0x01};
  d.NTFSInfo.IsMFTStructureFilled = true;
  d.NTFSInfo.CanBeTruncated = false;
  d.NTFSInfo.LastMFTNumber = 300;
  // Two default elements are enough: the list only has to be non-empty here for its emptiness
  // after loading to mean anything.
  d.NTFSInfo.UnknownFirstClusterFiles.resize(2);  // not stored
  d.ReFSInfo.IsVolumeHeaderCopy = true;
  d.ReFSInfo.FSMajorVersion = 3;
  d.ReFSInfo.FSMinorVersion = 4;
  // One slot well inside the array is set and its neighbours stay cleared, so a shift by a single
  // place is visible. The single bytes set in the UUIDs further down work the same way.
  d.ReFSInfo.Checkpoint.Pointers[12] = 1212;
  d.ReFSInfo.ContainerTable.BandSize = 16384;
  d.ReFSInfo.ContainerTable.Values = {{1, 2}};
  d.ReFSInfo.ObjectIDTable = {{false, 0x500, 9}};
  d.ReFSInfo.ObjectIDTableDeleted = {{true, 0x501, 10}};
  d.APFSInfo.BlockSize = 4096;
  // The volume has to exist before the later lines index it; the rest of its fields are filled
  // through a reference further down.
  d.APFSInfo.Volumes.resize(1);
  d.APFSInfo.Volumes[0].UUID[3] = 0xAB;
  d.HFSInfo.BlockSize = 4096;
  // Dates in this record end in .5, .25 or .75, which a double holds exactly, so comparing them
  // after loading needs no tolerance.
  d.HFSInfo.CreateDate = 40000.5;
  d.HFSInfo.Journal = {3, 4096, 8192};
  d.HFSInfo.SystemFiles.Catalog = {{10, 20}, {40, 5}};
  d.HFSInfo.SystemFiles.Attributes = {{1, 1}};
  d.ExtXInfo.SuperBlockSector = 2;
  d.ExtXInfo.BlockSize = 4096;
  d.ExtXInfo.LastMountTime = 45123.75;
  d.ExtXInfo.LastMountPath = "/mnt";
  d.ExtXInfo.InodeSize = 256;
  d.ExtXInfo.Journal.JBD2_FEATURE_INCOMPAT_CSUM_V3 = true;
  // Only the second group gets values. The first keeps an empty bitmap, so the reader has to pass
  // an empty variable-length field before it reaches the filled one.
  d.ExtXInfo.Groups.resize(2);
  d.ExtXInfo.Groups[1].HasSuperBlockCopy = true;
  d.ExtXInfo.Groups[1].InodeBitmap = {1, 2, 3};
  d.ExtXInfo.Groups[1].DataLocation = 77;
  d.XFSInfo.Version = 5;
  d.XFSInfo.AGCount = 4;
  d.XFSInfo.MetaUUID[15] = 0x5A;
  d.XFSInfo.FlagInodeTypeInDir = true;
  d.BtrfsInfo.UUID[0] = 1;
  d.BtrfsInfo.NodeSize = 16384;
  d.BtrfsInfo.DevItem.FSUUID[1] = 2;
  d.BtrfsInfo.ChunksFilled = true;
  TBtrfsChunk chunk;
  chunk.AddressVirtual = 1 << 20;
  chunk.Size = 8 << 20;
  chunk.RaidType = rt1;
  chunk.Items = {{1, 4096, {}}, {2, 8192, {}}};
  chunk.Items[1].DeviceUUID[9] = 9;
  d.BtrfsInfo.Chunks = {chunk};
  // Both entries share the 5 and differ in 256 and 257, so a lookup has to use both keys. The
  // entry {5, 257, 2} is at index 1, and Find is expected to return that index, not the 2.
  d.BtrfsInfo.IDs.List = {{5, 256, 1}, {5, 257, 2}};
  d.ReiserFSInfo.BlockSize = 4096;
  d.ReiserFSInfo.Version = 2;
  // The top bit is set, so the value is above the largest signed 64-bit number and comes back
  // right only if all 64 bits are kept.
  d.ZFSInfo.Pool.PoolGuid = 0xFEDCBA9876543210ull;
  d.ZFSInfo.Pool.Guid = 42;
  d.ZFSInfo.Pool.TopGuid = 7;
  d.ZFSInfo.Pool.Name = "tank";
  d.ZFSInfo.Pool.VdevChildren = 1;
  TZFSVdev vdev;
  vdev.DriveNumber = 4;
  vdev.aType = zvRaidz2;
  vdev.Guid = 7;
  vdev.BlockSize = 4096;
  vdev.Size = 1ULL << 36;
  vdev.Path = "/dev/sdb1";
  TZFSVdevChild child;
  child.DriveNumber = -1;
  child.aType = zvDisk;
  child.Id = 1;
  child.Guid = 8;
  child.Path = "/dev/sdc1";
  vdev.Children = {child};
  d.ZFSInfo.Pool.Vdevs = {vdev};
  TZFSDataSet set;
  set.Obj = 54;
  set.ParentObj = 2;
  set.RootObj = 34;
  set.FirstCluster = -8;
  set.Name = "home";
  TZFSDirectBlkPtr bp;
  bp.ItemNumber = 256;
  bp.ItemCount = 32;
  // The second address is filled and the first stays cleared, which ties the values to their slot.
  // The offset of 1LL << 40 needs more than 32 bits.
  bp.BlkPtr.DVA[1] = {24, 0, 1, 1LL << 40, true};
  bp.BlkPtr.LSize = 31;
  bp.BlkPtr.PSize = 7;
  bp.BlkPtr.Compression = 15;
  bp.BlkPtr.Level = 2;
  bp.BlkPtr.ByteOrder = boBigEndian;
  bp.BlkPtr.Birth = 99;
  bp.BlkPtr.Fill = 3;
  bp.BlkPtr.EmbededData = {1, 2, 3};  // not stored
  set.BlkPtrs = {bp};
  d.ZFSInfo.DataSets = {set};
  d.APFSInfo.IsContainerBroken = true;
  d.APFSInfo.TotalBlockCount = 65536;
  d.APFSInfo.MapID = 1027;
  d.APFSInfo.UUID[15] = 0x5A;
  // This refers to the element made by the resize above. Growing Volumes after this line could
  // move the element and leave the reference dangling.
  TAPFSVolume& vol = d.APFSInfo.Volumes[0];
  vol.SuperBlockSector = 8 * 1026;
  vol.ID = 1026;
  vol.AllocBlockCount = 100;
  vol.MapID = 1030;
  vol.RootID = 1028;
  vol.FilesCount = 12;
  vol.FoldersCount = 3;
  vol.Encrypted = true;  // not stored
  vol.VolumeName = "Data";
  vol.IDs = {{16, 100}, {17, 101}};
  d.VMFSInfo.Version = 6;
  d.VMFSInfo.VolUUID[0] = 1;
  d.VMFSInfo.LvmUUID[1] = 2;
  TVMFSExtent ext;
  ext.RootId = {4, 200};
  ext.VMFSBaseSector = 6144;
  ext.DataBaseSector = 2048;
  ext.UUID[2] = 3;
  ext.Name = "datastore1";
  ext.DevBlockSize = 512;
  ext.BlockSize = 1 << 20;
  ext.CTime = 44000.25;
  ext.FDCHeaderSize = 65536;
  ext.FDCBitmapCount = 2;
  ext.SubblockSize = 65536;
  ext.sbcFile.Item.Added = true;
  ext.sbcFile.Item.Blocks = {5, 6};
  ext.sbcFile.Header.AreaCount = 9;
  ext.pb2File.Header.TotalItems = 77;
  TVMFSInode inode;
  inode.Id = 0x400004;
  inode.iType = 2;
  inode.Size = 4096;
  inode.MTime = 44001.5;
  inode.ZLA = 4305;
  inode.Data = {9, 8, 7};
  ext.Inodes = {inode};
  ext.IDs = {{0x400004, 201}};
  d.VMFSInfo.Extents = {ext};
  d.UFSInfo.ByteOrder = boBigEndian;
  d.UFSInfo.BaseOffsetCycle = 16;
  d.UFSInfo.TotalBlocks = 1LL << 33;
  d.UFSInfo.Path = "/usr";  // not stored
  d.HikvisionInfo.MasterSectorCopy = true;
  d.HikvisionInfo.HikBtree2Size = 4096;
  d.FirstSector = 2048;
  d.BytesPerSector = 512;
  d.SectorsCount = 1LL << 34;
  d.aFreeSize = 12345;
  d.Analysed = aiFull;
  d.FullAnalysed = aiPartial;
  d.DiskGeometry = {1024, 12, 255, 63, 512};
  d.DefaultSystem = fsExFAT;
  d.DefaultRaidInfo = SampleRaid(4);
  d.DefaultFirstSector = 63;
  d.DefaultBytesPerSector = 4096;
  d.DefaultSectorsCount = 100000;
  d.DefaultSectorsPerCluster = 16;
  d.FileFirstClusters = {-8, -9, 5};
  d.Volumes = {1, 2};
  d.SubDrives = {3};
  d.CanBeAnalysed = false;
  d.IsSubDrive = true;
  d.ParentClusters.push_back({-8, {1, 2}});  // not stored
  return d;
}

// The drive entries the writer gave before its records came from the file
// systems' table (see StoredBytesKeepTheirFormat).
constexpr size_t kFullRecordBytes = 3091;
// Depends on each stored value in SampleRaid and FullRecord: adding or changing one there changes
// this digest and the one for changed fields, and the byte count too if a length changes.
constexpr const char* kFullRecordSha256 = "b046db01f39f59d80e48fdfb8157e2219b10e8493b2051256d3aad96dc2f0f9a";
// Depends only on ClearInfo and the writer, not on the sample values, so a mismatch here alone
// points to a changed cleared value.
constexpr const char* kClearedRecordSha256 = "e0c33afa2474c3956a4eca5fefb28351a54a5071acb569ae4e2f50ebb54f887f";
constexpr const char* kEachFieldChangedSha256 = "636dc861388173136f3e746d3578869fe302859f94847da33a0ab9f24bd50ca0";
// Comes from SampleFile(40) written and read with FakeCodec, so a change to either of those
// helpers changes it as well.
constexpr const char* kEachFileFieldChangedSha256 = "e6ed31de922b78832c0bf98e90f678c88a74f39bdbc0d980985b8fe8bb14b32f";

// Uses EXPECT because an ASSERT cannot leave a function that returns a value. After a failed write
// the test is marked as failed and still gets the bytes written so far.
std::vector<uint8_t> Entry(int32_t number, const TDriveInfo& d) {
  TValueWriter w;
  EXPECT_TRUE(WriteDriveEntry(w, number, d));
  return w.Held();
}

// Two kinds of checks complete each other. Writing the loaded record again catches a reader that
// mixes up fields, but a field the writer leaves out would give equal bytes both times; the
// comparisons with the sample values catch that.
TEST(AnalysisDriveEntry, EveryStoredFieldComesBack) {
  const TDriveInfo d = FullRecord();
  const std::vector<uint8_t> bytes = Entry(9, d);
  TValueReader r(bytes.data(), bytes.size());
  TDriveInfo back;
  TDrives::ClearInfo(back);
  int32_t number = -1;
  ASSERT_TRUE(ReadDriveEntry(r, number, back));
  // The reader has to stop exactly at the end of the entry, since in a file the next entry follows
  // with nothing to find it by.
  EXPECT_EQ(r.Left(), 0);
  EXPECT_EQ(number, 9);
  // Written again, the loaded record gives the same bytes: no stored field
  // was lost or read into another.
  EXPECT_EQ(Entry(9, back), bytes);

  EXPECT_EQ(back.VolumeName, d.VolumeName);
  EXPECT_EQ(back.DriveTypes, d.DriveTypes);
  EXPECT_EQ(back.PartitionType, d.PartitionType);
  EXPECT_EQ(back.RaidInfo.Size, 5000000000LL);
  EXPECT_EQ(back.RaidInfo.Disks[2].Size, 1LL << 40);
  ASSERT_EQ(back.LVMInfo.Segments.size(), 1u);
  const TLVMThinItem& thin = back.LVMInfo.Segments[0].Thin.Items.at(0);
  EXPECT_EQ(thin.OffsetSector, 10);
  EXPECT_EQ(thin.FirstSector, 20);
  EXPECT_EQ(thin.SectorCount, 30);
  EXPECT_EQ(back.FATInfo.FATTable, d.FATInfo.FATTable);
  EXPECT_EQ(back.NTFSInfo.MFTUsage, d.NTFSInfo.MFTUsage);
  EXPECT_EQ(back.ReFSInfo.Checkpoint.Pointers[12], 1212);
  EXPECT_DOUBLE_EQ(back.HFSInfo.CreateDate, 40000.5);
  EXPECT_DOUBLE_EQ(back.ExtXInfo.LastMountTime, 45123.75);
  EXPECT_EQ(back.ExtXInfo.Groups[1].InodeBitmap, (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(back.XFSInfo.MetaUUID, d.XFSInfo.MetaUUID);
  EXPECT_EQ(back.BtrfsInfo.Chunks[0].Items[1].DeviceUUID, d.BtrfsInfo.Chunks[0].Items[1].DeviceUUID);
  EXPECT_EQ(back.ZFSInfo.Pool.PoolGuid, 0xFEDCBA9876543210ull);
  EXPECT_EQ(back.ZFSInfo.Pool.Vdevs.at(0).Children.at(0).Path, "/dev/sdc1");
  EXPECT_EQ(back.APFSInfo.Volumes.at(0).UUID, d.APFSInfo.Volumes[0].UUID);
  EXPECT_TRUE(back.APFSInfo.IsContainerBroken);
  EXPECT_EQ(back.APFSInfo.Volumes[0].VolumeName, "Data");
  EXPECT_EQ(back.APFSInfo.Volumes[0].IDs.at(1).NewID, 101);
  EXPECT_EQ(back.ZFSInfo.Pool.Vdevs[0].aType, zvRaidz2);
  EXPECT_EQ(back.ZFSInfo.DataSets.at(0).BlkPtrs.at(0).BlkPtr.DVA[1].Offset, 1LL << 40);
  EXPECT_TRUE(back.ZFSInfo.DataSets[0].BlkPtrs[0].BlkPtr.DVA[1].Gang);
  EXPECT_EQ(back.ZFSInfo.DataSets[0].BlkPtrs[0].BlkPtr.ByteOrder, boBigEndian);
  EXPECT_EQ(back.VMFSInfo.Extents.at(0).Name, "datastore1");
  EXPECT_EQ(back.VMFSInfo.Extents[0].sbcFile.Item.Blocks, (std::vector<int64_t>{5, 6}));
  EXPECT_EQ(back.VMFSInfo.Extents[0].Inodes.at(0).Data, (std::vector<uint8_t>{9, 8, 7}));
  EXPECT_EQ(back.VMFSInfo.Extents[0].pb2File.Header.TotalItems, 77);
  EXPECT_EQ(back.UFSInfo.ByteOrder, boBigEndian);
  EXPECT_EQ(back.SectorsCount, 1LL << 34);
  EXPECT_EQ(back.SubDrives, (std::vector<int32_t>{3}));
  EXPECT_FALSE(back.CanBeAnalysed);
  EXPECT_TRUE(back.IsSubDrive);
  // The Btrfs numbering finds its entries again by (subvolume, object).
  EXPECT_EQ(back.BtrfsInfo.IDs.Find(5, 257), 1);
}

// FullRecord gives these fields values other than the cleared ones, so finding them cleared shows
// that they did not travel.
TEST(AnalysisDriveEntry, FieldsTheFileDoesNotHoldComeBackCleared) {
  const std::vector<uint8_t> bytes = Entry(0, FullRecord());
  TValueReader r(bytes.data(), bytes.size());
  TDriveInfo back;
  TDrives::ClearInfo(back);
  int32_t number = -1;
  ASSERT_TRUE(ReadDriveEntry(r, number, back));
  // An empty disk list would pass this loop unchecked; the round trip test covers that by reading
  // the third disk.
  for (const TRaidDisk& m : back.RaidInfo.Disks) EXPECT_FALSE(m.IsParentDrive);
  EXPECT_EQ(back.RaidInfo.UnraidDiskNumber, 0);
  EXPECT_EQ(back.LVMInfo.Path, "");
  EXPECT_FALSE(back.LVMInfo.IsVMOnLVM);
  EXPECT_EQ(back.UFSInfo.Path, "");
  EXPECT_FALSE(back.APFSInfo.Volumes.at(0).Encrypted);
  EXPECT_TRUE(back.ZFSInfo.DataSets.at(0).BlkPtrs.at(0).BlkPtr.EmbededData.empty());
  EXPECT_TRUE(back.NTFSInfo.UnknownFirstClusterFiles.empty());
  EXPECT_TRUE(back.ParentClusters.empty());
  const TVMGrain& g = back.VMInfo.Snapshots.at(0).Files.at(0).Grains.at(0);
  EXPECT_EQ(g.FirstSector, 1);
  EXPECT_EQ(g.OffsetSector, 2);
  EXPECT_EQ(g.SectorCount, 3);
  EXPECT_FALSE(g.Compressed);
}

// Files saved by earlier versions must keep loading: the bytes of a record
// with every stored field set are pinned, whatever table the readers' records
// are written from.
TEST(AnalysisDriveEntry, StoredBytesKeepTheirFormat) {
  const std::vector<uint8_t> bytes = Entry(9, FullRecord());
  // The size is compared on its own because a digest only says that something differs. If the size
  // holds and the digest fails, the entry kept its length but some bytes changed value or place.
  EXPECT_EQ(bytes.size(), kFullRecordBytes);
  EXPECT_EQ(testkit::Sha256(bytes.data(), bytes.size()), kFullRecordSha256);
  TDriveInfo empty;
  TDrives::ClearInfo(empty);
  const std::vector<uint8_t> cleared = Entry(0, empty);
  EXPECT_EQ(testkit::Sha256(cleared.data(), cleared.size()), kClearedRecordSha256);
}

// Every stored field of the sample record is moved off its value one at a
// time (each byte of the entry changed in turn), read and written again: the
// pinned digest of all those answers holds each field's place, width and
// checks, so a field read into its neighbour or a count checked against
// another size cannot pass unseen, even where the sample holds zeros.
template <typename Again>
std::string DigestOfEachByteChanged(const std::vector<uint8_t>& bytes, Again readAndWrite) {
  // Answers for all positions are joined into one buffer, so their order counts too. The work
  // grows with the square of the length: 3091 bytes mean 3091 changed copies of 3091 bytes.
  std::vector<uint8_t> all;
  for (size_t i = 0; i < bytes.size(); ++i) {
    std::vector<uint8_t> changed = bytes;
    // XOR with a non-zero value changes any byte: 0x00 becomes 0x5A and 0xFF becomes 0xA5. A fixed
    // replacement value would leave a byte that already held it untouched.
    changed[i] = static_cast<uint8_t>(changed[i] ^ 0x5A);
    TValueReader r(changed.data(), changed.size());
    std::vector<uint8_t> again;
    // For a refused entry the callbacks leave again empty, so that position adds just the two
    // bytes below.
    const bool ok = readAndWrite(r, again);
    all.push_back(ok ? 1 : 0);
    // Records where the reader stopped, which tells one refusal from another. Only the low byte is
    // kept, so 300 bytes left are noted as 44.
    all.push_back(static_cast<uint8_t>(r.Left() & 0xFF));
    all.insert(all.end(), again.begin(), again.end());
  }
  return testkit::Sha256(all.data(), all.size());
}

TEST(AnalysisDriveEntry, EachFieldKeepsItsPlaceAndWidth) {
  const std::vector<uint8_t> bytes = Entry(9, FullRecord());
  const std::string digest = DigestOfEachByteChanged(
      bytes,
      [](TValueReader& r, std::vector<uint8_t>& again) {
        // A new cleared record for each changed byte, so nothing read in an earlier round can
        // reach the digest.
        TDriveInfo back;
        TDrives::ClearInfo(back);
        int32_t number = -1;
        if (!ReadDriveEntry(r, number, back)) return false;
        again = Entry(number, back);
        return true;
      });
  EXPECT_EQ(digest, kEachFieldChangedSha256);
}

TEST(AnalysisDriveEntry, EmptyRecordHoldsEveryNestedRecordWithZeroCounts) {
  TDriveInfo d;
  TDrives::ClearInfo(d);
  d.FileSystem = fsNTFS;
  const std::vector<uint8_t> bytes = Entry(0, d);
  // Drive and DriveLetter are one zero byte each, the other texts two.
  ASSERT_GE(bytes.size(), 13u);
  // The drive number takes the first four bytes. Three texts of two bytes and two of one byte make
  // the eight zeros that follow it.
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 4, bytes.begin() + 12),
            (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0}));
  TValueReader r(bytes.data(), bytes.size());
  TDriveInfo back;
  TDrives::ClearInfo(back);
  int32_t number = -1;
  ASSERT_TRUE(ReadDriveEntry(r, number, back));
  EXPECT_EQ(r.Left(), 0);
  // A cleared record is not all zeros: these fields start at 1024 and -1, and reading must not
  // turn them into 0.
  EXPECT_EQ(back.NTFSInfo.MFTRecordSize, 1024);
  EXPECT_EQ(back.NTFSInfo.LastMFTNumber, -1);
  EXPECT_EQ(back.aFreeSize, -1);
  EXPECT_TRUE(back.FATInfo.FATTable.empty());
  EXPECT_EQ(Entry(0, back), bytes);
}

TEST(AnalysisDriveEntry, EveryTruncationFailsWithoutReadingPastTheEnd) {
  const std::vector<uint8_t> bytes = Entry(1, FullRecord());
  // Stops one short of the full length, which would succeed. Each shorter length must be refused,
  // so no field at the end of a drive entry may be treated as optional.
  for (size_t len = 0; len < bytes.size(); ++len) {
    // A copy of exactly len bytes, so a read past it is a sanitizer error.
    std::unique_ptr<uint8_t[]> cut(new uint8_t[len ? len : 1]);
    std::memcpy(cut.get(), bytes.data(), len);
    TValueReader r(cut.get(), len);
    TDriveInfo back;
    TDrives::ClearInfo(back);
    int32_t number = -1;
    EXPECT_FALSE(ReadDriveEntry(r, number, back)) << len;
  }
}

// ------------------------------------------------------------ file entries

struct FakeImage {
  // The only property of the image: Encode produces this many bytes and Decode puts the length it
  // is given back here, so a test can tell which image returned by its size.
  size_t pngBytes;
};

TThumbnailCodec FakeCodec() {
  TThumbnailCodec c;
  c.Encode = [](const std::shared_ptr<void>& image, std::vector<uint8_t>& png) {
    png.assign(static_cast<const FakeImage*>(image.get())->pngBytes, 0x89);
    return true;
  };
  c.Decode = [](const uint8_t* png, size_t size) -> std::shared_ptr<void> {
    // The size is tested first so that an empty stream is not read. A null result means no image,
    // and the entry around it still has to load.
    if (size == 0 || png[0] != 0x89) return nullptr;  // not a stream we wrote
    return std::make_shared<FakeImage>(FakeImage{size});
  };
  return c;
}

// With pngBytes 0 the Image stays null while Received and Text are set, which gives a file with
// thumbnail text but no bitmap.
TFile SampleFile(size_t pngBytes) {
  TFile f;
  TFiles::ClearInfo(f.FileInfo, 2);
  f.ParentCluster = 77;
  TFileInfo& i = f.FileInfo;
  i.blnFolder = false;
  i.blnDeleted = true;
  i.Atributes.blnHidden = true;
  i.Atributes.blnEncrypted = true;
  i.InnerDriveNumber = 4;
  i.FirstCluster = 123;
  i.FirstSector = 4567;
  i.OffsetInSector = 96;
  i.aSize = 5000000000LL;
  // One more than aSize, so the two sizes cannot be exchanged unnoticed.
  i.DefaultSize = 5000000001LL;
  i.strName = "IMG_0001.JPG";
  i.FirstClusterInfo = fciSector;
  i.FirstClusters = {123, 456};
  i.FirstClustersChanged = true;
  i.DataStartingSector = 99;
  i.JournalPosition = -3;
  i.blnFragmented = true;
  i.IconIndex = 12;
  i.Thumbnail.Received = true;
  i.Thumbnail.Text = "1024 x 768";
  if (pngBytes) i.Thumbnail.Image = std::make_shared<FakeImage>(FakeImage{pngBytes});
  // All four times are set, but dtMetadataModified is expected back as 0 because the entry does
  // not hold it.
  i.TimeStamp = {45000.5, 45001.25, 45002.125, 45003};
  i.DamagedBytes = 17;  // not stored
  i.DataGone = dgBlocksNotRecorded;
  return f;
}

struct ThumbCase {
  const char* name;
  size_t pngBytes;
  bool withImages;
  size_t storedImage;
};

TEST(AnalysisFileEntry, FileComesBackWithItsThumbnailWhenItFits) {
  // The limit lies between 65535, the largest number two bytes hold, and 65536. An image above it
  // is left out, yet the write still succeeds and the text and other fields stay.
  const ThumbCase cases[] = {
      {"small image", 100, true, 100},
      {"largest that fits", 65535, true, 65535},
      {"too large: stored without image", 65536, true, 0},
      {"written without thumbnails", 100, false, 0},
      {"no bitmap", 0, true, 0},
  };
  const TThumbnailCodec codec = FakeCodec();
  for (const ThumbCase& c : cases) {
    const TFile f = SampleFile(c.pngBytes);
    TValueWriter w;
    ASSERT_TRUE(WriteFileEntry(w, f, c.withImages, codec)) << c.name;
    TValueReader r(w.Held().data(), w.Held().size());
    TFile back;
    // Cleared for drive 0, so the drive number 2 expected below can only come from the entry.
    TFiles::ClearInfo(back.FileInfo, 0);
    ASSERT_TRUE(ReadFileEntry(r, back, codec)) << c.name;
    EXPECT_EQ(r.Left(), 0) << c.name;
    const TFileInfo& i = back.FileInfo;
    EXPECT_EQ(back.ParentCluster, 77);
    EXPECT_EQ(i.aDriveNumber, 2);
    EXPECT_EQ(i.InnerDriveNumber, 4);
    EXPECT_EQ(i.strName, "IMG_0001.JPG");
    EXPECT_EQ(i.aSize, 5000000000LL);
    EXPECT_EQ(i.DefaultSize, 5000000001LL);
    EXPECT_TRUE(i.blnDeleted);
    EXPECT_TRUE(i.Atributes.blnHidden && i.Atributes.blnEncrypted && !i.Atributes.blnReadOnly);
    EXPECT_EQ(i.FirstClusterInfo, fciSector);
    EXPECT_EQ(i.FirstClusters, (std::vector<int64_t>{123, 456}));
    EXPECT_EQ(i.JournalPosition, -3);
    EXPECT_DOUBLE_EQ(i.TimeStamp.dtAccessed, 45002.125);
    EXPECT_EQ(i.TimeStamp.dtMetadataModified, 0);
    EXPECT_EQ(i.DamagedBytes, 0);
    EXPECT_EQ(i.DataGone, dgBlocksNotRecorded);
    EXPECT_EQ(i.Thumbnail.Text, "1024 x 768");
    EXPECT_TRUE(i.Thumbnail.Received);
    // The cast holds because FakeCodec's Decode makes nothing but FakeImage objects. A missing
    // image counts as 0, matching storedImage in the cases without one.
    const size_t got = i.Thumbnail.Image ? static_cast<FakeImage*>(i.Thumbnail.Image.get())->pngBytes : 0;
    EXPECT_EQ(got, c.storedImage) << c.name;
  }
}

TEST(AnalysisFileEntry, EachFieldKeepsItsPlaceAndWidth) {
  const TThumbnailCodec codec = FakeCodec();
  TValueWriter w;
  ASSERT_TRUE(WriteFileEntry(w, SampleFile(40), true, codec));
  const std::string digest = DigestOfEachByteChanged(
      w.Held(),
      [&](TValueReader& r, std::vector<uint8_t>& again) {
        TFile back;
        TFiles::ClearInfo(back.FileInfo, 0);
        // Changing the image's first byte turns 0x89 into 0xD3, which Decode refuses: the entry
        // still reads and is written again without an image. A change in the other 39 bytes
        // vanishes, since Encode fills them with 0x89 anew.
        if (!ReadFileEntry(r, back, codec)) return false;
        TValueWriter w2;
        if (!WriteFileEntry(w2, back, true, codec)) return false;
        again = w2.Held();
        return true;
      });
  EXPECT_EQ(digest, kEachFileFieldChangedSha256);
}

// The reason a file has no data ends the entry; an entry of a file whose
// header does not announce it ends before it and reads as dgNone; an
// ordinal past the last reason is no entry.
TEST(AnalysisFileEntry, TheReasonForMissingDataEndsTheEntry) {
  struct Case {
    const char* name;
    TDataGone written;
    bool announced;
    int stored;  // -1: as written
    bool reads;
    TDataGone back;
  } cases[] = {
      {"none", dgNone, true, -1, true, dgNone},
      {"size not recorded", dgSizeNotRecorded, true, -1, true, dgSizeNotRecorded},
      {"blocks not recorded", dgBlocksNotRecorded, true, -1, true, dgBlocksNotRecorded},
      {"record unreadable", dgRecordUnreadable, true, -1, true, dgRecordUnreadable},
      {"written before the reason was stored", dgBlocksNotRecorded, false, -1, true, dgNone},
      {"ordinal past the last", dgNone, true, 4, false, dgNone},
  };
  for (const Case& c : cases) {
    TFile f = SampleFile(0);
    f.FileInfo.DataGone = c.written;
    TValueWriter w;
    ASSERT_TRUE(WriteFileEntry(w, f, false, FakeCodec())) << c.name;
    std::vector<uint8_t> bytes = w.Held();
    // The reason is a single byte at the very end, so dropping the last byte gives the entry as it
    // was before reasons were stored. The announced flag passed to the reader must agree, or it
    // would look for that byte.
    if (!c.announced) bytes.pop_back();
    if (c.stored >= 0) bytes.back() = static_cast<uint8_t>(c.stored);
    TValueReader r(bytes.data(), bytes.size());
    TFile back;
    TFiles::ClearInfo(back.FileInfo, 0);
    EXPECT_EQ(ReadFileEntry(r, back, FakeCodec(), c.announced), c.reads) << c.name;
    // After a refusal the contents of back are not specified by this test, so the expected reason
    // in such a case is unused.
    if (!c.reads) continue;
    EXPECT_EQ(r.Left(), 0) << c.name;
    EXPECT_EQ(back.FileInfo.DataGone, c.back) << c.name;
    EXPECT_EQ(back.FileInfo.strName, "IMG_0001.JPG") << c.name;
    EXPECT_DOUBLE_EQ(back.FileInfo.TimeStamp.dtAccessed, 45002.125) << c.name;
  }
}

TEST(AnalysisFileEntry, UndecodableImageStillReadsTheEntry) {
  TFile f = SampleFile(50);
  TThumbnailCodec writeCodec = FakeCodec();
  // Writing and reading use different codecs here: this one stores 50 zero bytes as the image, and
  // FakeCodec refuses them on loading because the first is not 0x89.
  writeCodec.Encode = [](const std::shared_ptr<void>&, std::vector<uint8_t>& png) {
    png.assign(50, 0x00);  // no PNG at all
    return true;
  };
  TValueWriter w;
  ASSERT_TRUE(WriteFileEntry(w, f, true, writeCodec));
  TValueReader r(w.Held().data(), w.Held().size());
  TFile back;
  TFiles::ClearInfo(back.FileInfo, 0);
  ASSERT_TRUE(ReadFileEntry(r, back, FakeCodec()));
  EXPECT_FALSE(back.FileInfo.Thumbnail.Image);
  EXPECT_EQ(back.FileInfo.Thumbnail.Text, "1024 x 768");
  EXPECT_DOUBLE_EQ(back.FileInfo.TimeStamp.dtCreated, 45000.5);
}

TEST(AnalysisFileEntry, FailedEncodingStoresNoImage) {
  TThumbnailCodec codec = FakeCodec();
  // The return type is spelled out because a body that only throws would be deduced as void. The
  // exception must end inside WriteFileEntry, which still has to report success.
  codec.Encode = [](const std::shared_ptr<void>&, std::vector<uint8_t>&) -> bool { throw std::bad_alloc(); };
  TValueWriter w;
  ASSERT_TRUE(WriteFileEntry(w, SampleFile(10), true, codec));
  TValueReader r(w.Held().data(), w.Held().size());
  TFile back;
  ASSERT_TRUE(ReadFileEntry(r, back, FakeCodec()));
  EXPECT_FALSE(back.FileInfo.Thumbnail.Image);
}

TEST(AnalysisFileEntry, ImageLengthPastTheEndFails) {
  TValueWriter w;
  ASSERT_TRUE(WriteFileEntry(w, SampleFile(300), true, FakeCodec()));
  std::vector<uint8_t> bytes = w.Held();
  // Taking 200 bytes off lands inside the 300 byte image only while fewer than 200 bytes follow it
  // in the entry. Keep that in mind when adding fields behind the image.
  bytes.resize(bytes.size() - 200);  // cut inside the image
  TValueReader r(bytes.data(), bytes.size());
  TFile back;
  EXPECT_FALSE(ReadFileEntry(r, back, FakeCodec()));
  EXPECT_FALSE(back.FileInfo.Thumbnail.Image);
}

}  // namespace

}  // namespace qmt_records_test
