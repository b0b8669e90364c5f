#include "output/analysis/entries.h"

#include "output/analysis/composite_records.h"

namespace analysis {

namespace {
constexpr uint64_t kDriveTypeBits = (1u << (dtHidden + 1)) - 1;
constexpr uint64_t kPartitionTypeBits = (1u << (ptAppleRaid + 1)) - 1;
}  // namespace

// ParentClusters is not stored: it is built again as the files are added.
bool WriteDriveEntry(TValueWriter& w, int32_t number, const TDriveInfo& d) {
  if (!w.Going()) return false;
  w.Int(number, 4);
  w.Text(d.VolumeName, 2);
  w.Text(d.Caption, 2);
  w.Text(d.Drive, 1);
  w.Text(d.DriveLetter, 1);
  w.Text(d.Serial, 2);
  w.Int(static_cast<int64_t>(d.DriveTypes.Bits()), 2);
  w.Int(static_cast<int64_t>(d.PartitionType.Bits()), 2);
  w.Int(d.ReceivedType, 1);
  w.Int(d.FileSystem, 1);
  w.Int(d.DriveIcon, 4);
  if (!WriteWSSInfo(w, d.WSSInfo) || !WriteLVMInfo(w, d.LVMInfo) || !WriteVMInfo(w, d.VMInfo) ||
      !WriteRaidInfo(w, d.RaidInfo))
    return false;
  for (const TFileSystemRecord* f : FileSystemRecords())
    if (!f->Write(w, d)) return false;
  w.Int(d.FirstSector, 8);
  w.Int(d.BytesPerSector, 4);
  w.Int(d.SectorsCount, 8);
  w.Int(d.aFreeSize, 8);
  w.Int(d.Analysed, 1);
  w.Int(d.FullAnalysed, 1);
  w.Int(d.DiskGeometry.Cylinders, 8);
  w.Int(d.DiskGeometry.MediaType, 4);
  w.Int(d.DiskGeometry.TracksPerCylinder, 4);
  w.Int(d.DiskGeometry.SectorsPerTrack, 4);
  w.Int(d.DiskGeometry.BytesPerSector, 4);
  w.Int(d.DefaultSystem, 1);
  if (!WriteRaidInfo(w, d.DefaultRaidInfo)) return false;
  w.Int(d.DefaultFirstSector, 8);
  w.Int(d.DefaultBytesPerSector, 8);
  w.Int(d.DefaultSectorsCount, 8);
  w.Int(d.DefaultSectorsPerCluster, 8);
  if (!WriteIntArray(w, d.FileFirstClusters, 8) || !WriteIntArray(w, d.Volumes, 4) ||
      !WriteIntArray(w, d.SubDrives, 4))
    return false;
  w.Bool(d.CanBeAnalysed);
  return w.Bool(d.IsSubDrive);
}

bool ReadDriveEntry(TValueReader& r, int32_t& number, TDriveInfo& d) {
  if (!r.Going()) return false;
  number = static_cast<int32_t>(r.Int(4));
  d.VolumeName = r.Text(2);
  d.Caption = r.Text(2);
  d.Drive = r.Text(1);
  d.DriveLetter = r.Text(1);
  d.Serial = r.Text(2);
  d.DriveTypes = TDriveTypes::FromBits(static_cast<uint64_t>(r.Int(2)) & kDriveTypeBits);
  d.PartitionType = TPartitionTypes::FromBits(static_cast<uint64_t>(r.Int(2)) & kPartitionTypeBits);
  d.ReceivedType = static_cast<TReceivedType>(r.Enum(rtAutodetected));
  d.FileSystem = static_cast<TFileSystem>(r.Enum(static_cast<uint8_t>(FILE_SYSTEM_COUNT - 1)));
  d.DriveIcon = static_cast<int32_t>(r.Int(4));
  if (!ReadWSSInfo(r, d.WSSInfo) || !ReadLVMInfo(r, d.LVMInfo) || !ReadVMInfo(r, d.VMInfo) ||
      !ReadRaidInfo(r, d.RaidInfo))
    return false;
  for (const TFileSystemRecord* f : FileSystemRecords())
    if (!f->Read(r, d)) return false;
  d.FirstSector = r.Int(8);
  d.BytesPerSector = static_cast<int32_t>(r.Int(4));
  d.SectorsCount = r.Int(8);
  d.aFreeSize = r.Int(8);
  d.Analysed = static_cast<TAnalyseInformation>(r.Enum(aiFull));
  d.FullAnalysed = static_cast<TAnalyseInformation>(r.Enum(aiFull));
  d.DiskGeometry.Cylinders = r.Int(8);
  d.DiskGeometry.MediaType = static_cast<uint32_t>(r.Int(4));
  d.DiskGeometry.TracksPerCylinder = static_cast<uint32_t>(r.Int(4));
  d.DiskGeometry.SectorsPerTrack = static_cast<uint32_t>(r.Int(4));
  d.DiskGeometry.BytesPerSector = static_cast<uint32_t>(r.Int(4));
  d.DefaultSystem = static_cast<TFileSystem>(r.Enum(static_cast<uint8_t>(FILE_SYSTEM_COUNT - 1)));
  if (!ReadRaidInfo(r, d.DefaultRaidInfo)) return false;
  d.DefaultFirstSector = r.Int(8);
  d.DefaultBytesPerSector = r.Int(8);
  d.DefaultSectorsCount = r.Int(8);
  d.DefaultSectorsPerCluster = r.Int(8);
  if (!ReadIntArray(r, d.FileFirstClusters, 8) || !ReadIntArray(r, d.Volumes, 4) ||
      !ReadIntArray(r, d.SubDrives, 4))
    return false;
  d.CanBeAnalysed = r.Bool();
  d.IsSubDrive = r.Bool();
  return r.Ok();
}

namespace {

bool WriteThumbnail(TValueWriter& w, const TThumbnail& t, bool withImages, const TThumbnailCodec& codec) {
  w.Bool(t.Received);
  w.Bool(t.Broken);
  w.Bool(t.PasswordProtected);
  std::vector<uint8_t> png;
  if (withImages && t.Received && !t.Broken && t.Image && codec.Encode) {
    try {
      if (!codec.Encode(t.Image, png)) png.clear();
    } catch (...) {
      png.clear();
    }
    // The image length is a 2-byte field: a larger picture is left out
    // rather than cut into a stream no decoder would take.
    if (png.size() > kMaxImageBytes) png.clear();
  }
  w.Int(static_cast<int64_t>(png.size()), 2);
  w.Bytes(png.data(), png.size());
  return w.Text(t.Text, 2);
}

bool ReadThumbnail(TValueReader& r, TThumbnail& t, const TThumbnailCodec& codec) {
  t.Received = r.Bool();
  t.Broken = r.Bool();
  t.PasswordProtected = r.Bool();
  const auto len = static_cast<size_t>(r.Int(2));
  if (len > 0) {
    if (static_cast<uint64_t>(len) > static_cast<uint64_t>(r.Left())) {
      r.Fail();
      return false;
    }
    std::vector<uint8_t> png(len);
    if (!r.Bytes(png.data(), len)) return false;
    // An image that does not decode leaves the thumbnail without a bitmap;
    // the entry itself still counts as read.
    if (codec.Decode) {
      try {
        t.Image = codec.Decode(png.data(), png.size());
      } catch (...) {
        t.Image.reset();
      }
    }
  }
  t.Text = r.Text(2);
  return r.Ok();
}

}  // namespace

// dtMetadataModified and DamagedBytes are not stored.
bool WriteFileEntry(TValueWriter& w, const TFile& f, bool withImages, const TThumbnailCodec& codec) {
  const TFileInfo& i = f.FileInfo;
  w.Int(f.ParentCluster, 8);
  w.Bool(i.blnFolder);
  w.Bool(i.blnDeleted);
  w.Bool(i.Atributes.blnReadOnly);
  w.Bool(i.Atributes.blnHidden);
  w.Bool(i.Atributes.blnSystem);
  w.Bool(i.Atributes.blnArchive);
  w.Bool(i.Atributes.blnCompressed);
  w.Bool(i.Atributes.blnEncrypted);
  w.Bool(i.aDeepAnalyse);
  w.Int(i.aDriveNumber, 4);
  w.Int(i.InnerDriveNumber, 4);
  w.Int(i.FirstCluster, 8);
  w.Int(i.FirstSector, 8);
  w.Int(i.OffsetInSector, 4);
  w.Int(i.aSize, 8);
  w.Int(i.DefaultSize, 8);
  w.Text(i.strName, 2);
  w.Int(i.FirstClusterInfo, 1);
  if (!WriteIntArray(w, i.FirstClusters, 8)) return false;
  w.Bool(i.FirstClustersChanged);
  w.Int(i.DataStartingSector, 8);
  w.Int(i.JournalPosition, 8);
  w.Bool(i.blnFragmented);
  w.Int(i.IconIndex, 4);
  WriteThumbnail(w, i.Thumbnail, withImages, codec);
  w.DateTime(i.TimeStamp.dtCreated);
  w.DateTime(i.TimeStamp.dtModified);
  return w.DateTime(i.TimeStamp.dtAccessed);
}

bool ReadFileEntry(TValueReader& r, TFile& f, const TThumbnailCodec& codec) {
  TFileInfo& i = f.FileInfo;
  f.ParentCluster = r.Int(8);
  i.blnFolder = r.Bool();
  i.blnDeleted = r.Bool();
  i.Atributes.blnReadOnly = r.Bool();
  i.Atributes.blnHidden = r.Bool();
  i.Atributes.blnSystem = r.Bool();
  i.Atributes.blnArchive = r.Bool();
  i.Atributes.blnCompressed = r.Bool();
  i.Atributes.blnEncrypted = r.Bool();
  i.aDeepAnalyse = r.Bool();
  i.aDriveNumber = static_cast<int32_t>(r.Int(4));
  i.InnerDriveNumber = static_cast<int32_t>(r.Int(4));
  i.FirstCluster = r.Int(8);
  i.FirstSector = r.Int(8);
  i.OffsetInSector = static_cast<int32_t>(r.Int(4));
  i.aSize = r.Int(8);
  i.DefaultSize = r.Int(8);
  i.strName = r.Text(2);
  i.FirstClusterInfo = static_cast<TFirstClusterInfo>(r.Enum(fciSector));
  if (!ReadIntArray(r, i.FirstClusters, 8)) return false;
  i.FirstClustersChanged = r.Bool();
  i.DataStartingSector = r.Int(8);
  i.JournalPosition = r.Int(8);
  i.blnFragmented = r.Bool();
  i.IconIndex = static_cast<int32_t>(r.Int(4));
  if (!ReadThumbnail(r, i.Thumbnail, codec)) return false;
  i.TimeStamp.dtCreated = r.DateTime();
  i.TimeStamp.dtModified = r.DateTime();
  i.TimeStamp.dtAccessed = r.DateTime();
  return r.Ok();
}

}  // namespace analysis
