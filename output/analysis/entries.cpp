#include "output/analysis/entries.h"

#include "output/analysis/composite_records.h"

namespace analysis {

namespace {
constexpr uint64_t kDriveTypeBits = (1u << (dtHidden + 1)) - 1;
constexpr uint64_t kPartitionTypeBits = (1u << (ptAppleRaid + 1)) - 1;
// Built-in values load as they always did; a registered file system's
// drives load where it is registered again.
uint8_t LastFileSystem() { return static_cast<uint8_t>(FileSystemCount() - 1); }
}  // namespace

// ParentClusters is not stored: it is built again as the files are added.
template <class V, RecordOf<TDriveInfo> R>
bool Fields(V& f, R& x) {
  f.Text(x.VolumeName, 2);
  f.Text(x.Caption, 2);
  f.Text(x.Drive, 1);
  f.Text(x.DriveLetter, 1);
  f.Text(x.Serial, 2);
  f.Set(x.DriveTypes, 2, kDriveTypeBits);
  f.Set(x.PartitionType, 2, kPartitionTypeBits);
  f.Enum(x.ReceivedType, rtAutodetected);
  f.Enum(x.FileSystem, LastFileSystem());
  f.Int(x.DriveIcon, 4);
  if (!Fields(f, x.WSSInfo) || !Fields(f, x.LVMInfo) || !Fields(f, x.VMInfo) || !Fields(f, x.RaidInfo))
    return false;
  for (const TFileSystemRecord* row : FileSystemRecords())
    if (!f.Row(*row, x)) return false;
  f.Int(x.FirstSector, 8);
  f.Int(x.BytesPerSector, 4);
  f.Int(x.SectorsCount, 8);
  f.Int(x.aFreeSize, 8);
  f.Enum(x.Analysed, aiFull);
  f.Enum(x.FullAnalysed, aiFull);
  f.Int(x.DiskGeometry.Cylinders, 8);
  f.Int(x.DiskGeometry.MediaType, 4);
  f.Int(x.DiskGeometry.TracksPerCylinder, 4);
  f.Int(x.DiskGeometry.SectorsPerTrack, 4);
  f.Int(x.DiskGeometry.BytesPerSector, 4);
  f.Enum(x.DefaultSystem, LastFileSystem());
  if (!Fields(f, x.DefaultRaidInfo)) return false;
  f.Int(x.DefaultFirstSector, 8);
  f.Int(x.DefaultBytesPerSector, 8);
  f.Int(x.DefaultSectorsCount, 8);
  f.Int(x.DefaultSectorsPerCluster, 8);
  if (!f.Ints(x.FileFirstClusters, 8) || !f.Ints(x.Volumes, 4) || !f.Ints(x.SubDrives, 4)) return false;
  f.Bool(x.CanBeAnalysed);
  f.Bool(x.IsSubDrive);
  return f.Ok();
}

bool NeedsWholeDrivePaths(const TDriveInfo& d) {
  for (const std::string* text : {&d.Drive, &d.DriveLetter})
    if (FitText(*text, 0xFF) != FitText(*text, 0xFFFF)) return true;
  return false;
}

bool HoldsOlderGeometry(const TDriveInfo& d) {
  return d.FATInfo.OlderGeometryOf != 0 || d.exFATInfo.OlderGeometryOf != 0;
}

bool HoldsGuessedStart(const TDriveInfo& d) { return d.APFSInfo.StartGuessed || d.HikvisionInfo.StartGuessed; }

bool WriteDriveEntry(TValueWriter& w, int32_t number, const TDriveInfo& d, bool wholePaths, const TOlderOf* older,
                     bool guessedStarts) {
  if (!w.Going()) return false;
  w.Int(number, 4);
  TFieldWriter f(w);
  if (!Fields(f, d)) return false;
  if (wholePaths) {
    w.Text(d.Drive, 2);
    w.Text(d.DriveLetter, 2);
  }
  if (older) {
    w.Int(older->FAT, 4);
    w.Int(older->ExFAT, 4);
  }
  if (guessedStarts)
    w.Int((d.APFSInfo.StartGuessed ? kGuessedAPFSStart : 0) | (d.HikvisionInfo.StartGuessed ? kGuessedHikvisionStart : 0),
          1);
  return w.Ok();
}

bool ReadDriveEntry(TValueReader& r, int32_t& number, TDriveInfo& d, bool wholePaths, TOlderOf* older,
                    bool guessedStarts) {
  if (!r.Going()) return false;
  number = static_cast<int32_t>(r.Int(4));
  TFieldReader f(r);
  if (!Fields(f, d)) return false;
  if (wholePaths) {
    d.Drive = r.Text(2);
    d.DriveLetter = r.Text(2);
  }
  if (older) {
    older->FAT = static_cast<int32_t>(r.Int(4));
    older->ExFAT = static_cast<int32_t>(r.Int(4));
  }
  if (guessedStarts) {
    const auto guessed = static_cast<uint8_t>(r.Int(1));
    // A start this build does not know is another program's.
    if (guessed & ~(kGuessedAPFSStart | kGuessedHikvisionStart)) r.Fail();
    d.APFSInfo.StartGuessed = (guessed & kGuessedAPFSStart) != 0;
    d.HikvisionInfo.StartGuessed = (guessed & kGuessedHikvisionStart) != 0;
  }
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
    } catch (const std::exception&) {
      // Qt's encoder out of memory: the entry is kept without its picture.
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
      } catch (const std::exception&) {
        t.Image.reset();
      }
    }
  }
  t.Text = r.Text(2);
  return r.Ok();
}

}  // namespace

namespace {

// dtMetadataModified and DamagedBytes are not stored; the thumbnail travels
// by its own steps (the image is made and decoded by the interface's codec).
template <class V, RecordOf<TFile> R, class Thumbnail>
bool FileFields(V& f, R& x, Thumbnail thumbnail, bool withDataGone) {
  auto& i = x.FileInfo;
  f.Int(x.ParentCluster, 8);
  f.Bool(i.blnFolder);
  f.Bool(i.blnDeleted);
  f.Bool(i.Atributes.blnReadOnly);
  f.Bool(i.Atributes.blnHidden);
  f.Bool(i.Atributes.blnSystem);
  f.Bool(i.Atributes.blnArchive);
  f.Bool(i.Atributes.blnCompressed);
  f.Bool(i.Atributes.blnEncrypted);
  f.Bool(i.aDeepAnalyse);
  f.Int(i.aDriveNumber, 4);
  f.Int(i.InnerDriveNumber, 4);
  f.Int(i.FirstCluster, 8);
  f.Int(i.FirstSector, 8);
  f.Int(i.OffsetInSector, 4);
  f.Int(i.aSize, 8);
  f.Int(i.DefaultSize, 8);
  f.Text(i.strName, 2);
  f.Enum(i.FirstClusterInfo, fciSector);
  if (!f.Ints(i.FirstClusters, 8)) return false;
  f.Bool(i.FirstClustersChanged);
  f.Int(i.DataStartingSector, 8);
  f.Int(i.JournalPosition, 8);
  f.Bool(i.blnFragmented);
  f.Int(i.IconIndex, 4);
  if (!thumbnail(i.Thumbnail)) return false;
  f.DateTime(i.TimeStamp.dtCreated);
  f.DateTime(i.TimeStamp.dtModified);
  f.DateTime(i.TimeStamp.dtAccessed);
  if (withDataGone) f.Enum(i.DataGone, dgRecordUnreadable);
  return f.Ok();
}

}  // namespace

// A thumbnail that could not be written leaves its mark in the writer's
// state alone.
bool WriteFileEntry(TValueWriter& w, const TFile& f, bool withImages, const TThumbnailCodec& codec) {
  TFieldWriter fields(w);
  return FileFields(
      fields, f,
      [&](const TThumbnail& t) {
        WriteThumbnail(w, t, withImages, codec);
        return true;
      },
      true);
}

bool ReadFileEntry(TValueReader& r, TFile& f, const TThumbnailCodec& codec, bool withDataGone) {
  TFieldReader fields(r);
  return FileFields(fields, f, [&](TThumbnail& t) { return ReadThumbnail(r, t, codec); }, withDataGone);
}

}  // namespace analysis
