// A found file's contents: back to the directory page its entry came from,
// the record found again there, its attribute table read into a list of
// streams (the unnamed data stream, named data streams and the small
// resident attributes), and a byte range of one stream read through its
// extents. The last file's streams are kept, so a file read in pieces is
// parsed once.
#include <algorithm>

#include "engine/e_uDrives.h"
#include "engine/e_uFileFragments.h"
#include "engine/e_uGeneral.h"
#include "filesystems/windows/refs/e_uReFS.h"

namespace {

// Attribute tables that point to child pages are followed this deep at most.
constexpr int MAX_TABLE_DEPTH = 8;
// Clusters one device read of file data takes at most.
constexpr int64_t MAX_RUN_CLUSTERS = 256;
// A deleted extent row is believed only when its run starts on such a boundary.
constexpr uint32_t DELETED_EXTENT_ALIGN = 16;

// Which of the two key layouts a table uses: the data attribute's type sits
// 8 or 12 bytes into the key.
int32_t KeyShift(const TReFS::TAnalysedValues& rows) {
  // The first row that shows the data type at either place decides for the whole table. A table
  // with no data row gets 0. AddAttributeRow adds the result to its offsets in the key and in the
  // data stream's fixed part.
  for (const TReFS::TAnalysedValue& row : rows) {
    const TBytesView rv(row.Data);
    TReFS::TRowHeader rh;
    if (!TReFS::ReadRowHeader(rv, 0, rh)) continue;
    if (rv.LE16(rh.KeyOffset + 8) == TReFS::ATTR_DATA) return 0;
    if (rv.LE16(rh.KeyOffset + 12) == TReFS::ATTR_DATA) return 4;
  }
  return 0;
}

// Reads one run: its offset in the stream, its length and its first block. The older layout has a
// row header before the fields, the newer one is a bare 24-byte record. The bounds test covers the
// furthest field, and a row too short leaves the extent untouched.
bool ParseExtent(TBytesView rv, bool v1, TReFS::TExtent& e) {
  if (v1) {
    if (!rv.Contains(32, 8)) return false;
    e.FileOffset = rv.LE32(16);
    e.Count = rv.LE32(24);
    e.Block = static_cast<int64_t>(rv.LE64(32));
  } else {
    if (!rv.Contains(0, 24)) return false;
    e.Block = static_cast<int64_t>(rv.LE64(0));
    e.FileOffset = rv.LE32(12);
    e.Count = rv.LE32(20);
  }
  return true;
}

// Rows read back from free space are often half overwritten: only a
// non-empty run starting where runs of a stream start is taken.
bool PassesDeletedTest(const TReFS::TExtent& e, bool deleted) {
  // Live rows pass untested. A deleted run at offset 32 with 4 clusters passes, while one at
  // offset 20 is refused.
  return !deleted || (e.Count != 0 && e.FileOffset % DELETED_EXTENT_ALIGN == 0);
}

// Keeps the list sorted by file offset, and what came first wins: a run is dropped if its offset
// is taken or lies inside the run before it. With a run at 0 of 16 clusters present, offset 8 is
// refused and 16 is inserted. Callers therefore need to add the more reliable rows first.
void InsertExtent(TReFS::TExtents& list, const TReFS::TExtent& e) {
  auto it = std::lower_bound(list.begin(), list.end(), e.FileOffset,
                             [](const TReFS::TExtent& x, uint32_t off) { return x.FileOffset < off; });
  if (it != list.end() && it->FileOffset == e.FileOffset) return;
  if (it != list.begin()) {
    const TReFS::TExtent& prev = *(it - 1);
    // Added in 64 bits, since an offset plus a count may exceed 32 bits and wrap to a small number
    // that hides the overlap.
    if (static_cast<uint64_t>(e.FileOffset) < static_cast<uint64_t>(prev.FileOffset) + prev.Count) return;
  }
  list.insert(it, e);
}

// The size in bytes up to the end of the furthest run, holes included: a run at 16 of 4 clusters,
// with 8 sectors of 512 bytes each, ends at 20 * 8 * 512 = 81920. The drive must not be null.
int64_t ExtentsEnd(const TReFS::TExtents& list, const TDriveInfo* d) {
  int64_t end = 0;
  for (const TReFS::TExtent& e : list)
    end = std::max<int64_t>(end, static_cast<int64_t>(e.FileOffset) + e.Count);
  return MulClamp(MulClamp(end, d->ReFSInfo.SectorsPerCluster), d->BytesPerSector);
}

}  // namespace

// Supplies display text only; the code here selects streams by the type number, so an unlisted
// type with an empty name still works.
std::string TReFS::AttributeTypeName(int64_t t) {
  switch (t) {
    case 0x10: return "$STANDARD_INFORMATION";
    case 0x30: return "$FILENAME";
    case 0x38: return "$DIR_LINK";
    case 0x40: return "$OBJECT_ID";
    case 0x50: return "$OBSOLETE";
    case 0x60: return "$VOLUME_NAME";
    case 0x70: return "$VOLUME_INFO";
    case 0x80: return "$DATA";
    case 0x90: return "$INDEX_ROOT";
    case 0xA0: return "$INDEX_ALLOCATION";
    case 0xB0: return "$NAMED_DATA";
    case 0xC0: return "$REPARSE_POINT";
    case 0xD0: return "$EA_INFORMATION";
    case 0xE0: return "$EA";
    default: return "";
  }
}

// Prefers the unnamed data stream, then falls back to the first data stream with any name, and
// gives null if there is none. The result points into the list passed in, so it must not be used
// after that list changes.
const TReFS::TADSExtent* TReFS::FindMainStream(const TADSExtents& s) {
  for (const TADSExtent& x : s)
    if (x.ADS.aType == ATTR_DATA && x.ADS.Name.empty()) return &x;
  for (const TADSExtent& x : s)
    if (x.ADS.aType == ATTR_DATA) return &x;
  return nullptr;
}

// Fills FLastFileExtents with the file's streams, or leaves it alone if it already holds them. The
// other readers here call it first and then use that shared list, so the list belongs to one file
// at a time.
void TReFS::LoadFileExtents(PDriveInfo d, const TFile& AFile) {
  TLastFileExtents& last = FLastFileExtents;
  const TFileInfo& fi = AFile.FileInfo;
  if (!d || fi.FirstClusters.empty()) {
    // Nothing to read: the streams of another file must not answer for this one.
    last = {};
    return;
  }
  const int64_t page = fi.FirstClusters.front();
  // Name and size alone could match two different files, so the drive, the directory page and the
  // record number are compared as well.
  if (last.DriveId == d->Id && last.Name == fi.strName && last.Size == fi.aSize && last.FirstCluster == page &&
      last.Record == fi.FirstCluster)
    return;
  last = {};
  last.DriveId = d->Id;
  last.Name = fi.strName;
  last.Size = fi.aSize;
  last.FirstCluster = page;
  last.Record = fi.FirstCluster;
  try {
    TPageHeader ph;
    TAnalysedValues rows;
    if (!ReadPageRows(d, true, page, ph, rows, false)) return;
    const bool v1 = IsV1(d);
    for (const TAnalysedValue& row : rows) {
      const TBytesView rv(row.Data);
      TRowHeader rh;
      if (!ReadRowHeader(rv, 0, rh)) continue;
      const uint32_t type = rv.LE32(rh.KeyOffset);
      const int64_t value = rh.ValueOffset;
      std::vector<int64_t> visited;
      // A folder's own attributes are in its self row, which describes it only if the page belongs
      // to the folder's table.
      if (type == ROW_SELF && fi.blnFolder && fi.FirstCluster == ph.TableID) {
        ReadAttributeTable(d, rv, value + rv.LE32(value), false, fi.aSize, visited, 0);
        return;
      }
      if (type == ROW_FILE && !fi.blnFolder) {
        // The value starts with the offset of the index header in four bytes, followed by the
        // offset of the fixed part in two. With the value at 64 and a fixed offset of 8, the
        // record number is read at 120 in version 1 and at 160 in the newer one.
        const int64_t fixed = value + rv.LE16(value + 4);
        // Matched by record number rather than by name, so that another row on the same page
        // cannot supply its streams.
        if (static_cast<int64_t>(rv.LE64(fixed + (v1 ? 48 : 88))) == fi.FirstCluster) {
          ReadAttributeTable(d, rv, value + rv.LE32(value), true, fi.aSize, visited, 0);
          return;
        }
      }
      ApplicationProcessMessages();
    }
  } catch (const std::exception&) {
    // Streams a throw cut short are not kept as the file's: a later read
    // would take the missing part for a hole of zeros.
    last = {};
  }
}

// Reads a table held in a row or a page. A leaf's rows become streams; an inner node's rows lead
// to child pages, which are read by recursion in the same way.
void TReFS::ReadAttributeTable(PDriveInfo d, TBytesView row, int64_t indexHeader, bool fileForm, int64_t fileSize,
                               std::vector<int64_t>& visited, int depth) {
  TIndexHeader h;
  // The test is made on entry with the first table at depth 0, so depths 0 to 8 are read and
  // anything deeper is ignored.
  if (depth > MAX_TABLE_DEPTH || !ReadIndexHeader(row, indexHeader, h)) return;
  TAnalysedValues rows;
  ReadNodeRows(row, indexHeader, -1, h, rows);
  const int32_t shift = fileForm ? KeyShift(rows) : 0;
  if (!(h.Flags & 1)) {
    for (const TAnalysedValue& r : rows) AddAttributeRow(d, r.Data, shift, fileForm, fileSize);
    return;
  }
  // Each row names a child page holding more of the table.
  std::vector<uint8_t> page;
  for (const TAnalysedValue& r : rows) {
    const TBytesView rv(r.Data);
    TRowHeader rh;
    if (!ReadRowHeader(rv, 0, rh)) continue;
    const int64_t child = static_cast<int64_t>(rv.LE64(rh.ValueOffset));
    // Inserting also tells whether the child was seen before. As the list is shared by all depths
    // of one table, damaged pages that point at each other cannot make a loop.
    if (child <= 0 || InsertSortedInt64(visited, true, child)) continue;
    ReadPage(d, false, page, child);
    const TBytesView v(page);
    TPageHeader ph;
    // The buffer is judged by its contents, so a page that could not be read or has been reused is
    // passed over and the remaining children are still followed.
    if (!IsMetadataPage(d->ReFSInfo.FSMajorVersion, v, 0, SIG_NODE, ph)) continue;
    TIndexRoot root;
    if (!ReadIndexRoot(v, PageHeaderSize(d), root)) continue;
    ReadAttributeTable(d, v, PageHeaderSize(d) + root.Size, fileForm, fileSize, visited, depth + 1);
  }
}

// Turns one attribute row into a stream and appends it to the last file's list. Data streams get
// their extents, other attributes a copy of their bytes from the row.
void TReFS::AddAttributeRow(PDriveInfo d, TBytesView rv, int32_t s, bool fileForm, int64_t fileSize) {
  TRowHeader rh;
  if (!ReadRowHeader(rv, 0, rh)) return;
  TADSExtent x;
  const int64_t key = rh.KeyOffset;
  x.ADS.aType = rv.LE16(key + 8 + s);
  x.ADS.sType = AttributeTypeName(x.ADS.aType);
  // The name fills the rest of the key after its fixed part: a key of 28 bytes with shift 4 leaves
  // 12 bytes, or six UTF-16 units, starting at byte 16. Nothing left means an unnamed stream.
  const int64_t nameLength = static_cast<int64_t>(rh.KeyLength) - 12 - s;
  if (nameLength > 0)
    x.ADS.Name = BytesToString(TTextEncoding::Utf16LE, rv, static_cast<int32_t>(key + 12 + s),
                               static_cast<int32_t>(nameLength));
  const int64_t value = rh.ValueOffset;
  TADSExtents& list = FLastFileExtents.ADSExtents;
  if (x.ADS.aType == ATTR_DATA) {
    const int64_t rootSize = rv.LE32(value);
    const int64_t fixed = rv.LE16(value + 4);
    if (fileForm) {
      bool mainKnown = false;
      for (const TADSExtent& e : list)
        if (e.ADS.aType == ATTR_DATA && e.ADS.Name.empty()) mainKnown = true;
      // Only the first unnamed data stream of a file is marked as system, because it is the file's
      // main content; the test needs the rows already added to the list.
      x.ADS.IsSystem = x.ADS.Name.empty() && !mainKnown;
      if (fixed == 0) return;
    }
    // The index header of the extents follows the root, so a root that reaches beyond the row
    // leaves nothing to read them from.
    if (value + rootSize > static_cast<int64_t>(rv.Size)) return;
    x.ADS.aSize = static_cast<int64_t>(rv.LE64(value + fixed + 20 + s));
    x.AllocatedSize = static_cast<int64_t>(rv.LE64(value + fixed + 12 + s));
    ReadExtents(d, rv, value + rootSize, x.ExternalData);
    // A missing size is replaced: the main stream of a file takes the size from the directory
    // entry, other streams the end of their last run.
    if (x.ADS.aSize <= 0)
      x.ADS.aSize = (fileForm && x.ADS.Name.empty()) ? fileSize : ExtentsEnd(x.ExternalData, d);
    if (x.AllocatedSize <= 0) x.AllocatedSize = x.ADS.aSize;
  } else {
    x.ADS.IsSystem = true;
    x.ADS.aSize = rv.LE32(value + 4);
    // If the length does not fit in the row, the attribute is still listed with its size, but a
    // read of it returns nothing.
    if (rv.Contains(value + 12, x.ADS.aSize))
      x.InternalData.assign(rv.Data + value + 12, rv.Data + value + 12 + x.ADS.aSize);
  }
  // The position in this list is the stream number GetFileData takes, and FillADS copies the list
  // in the same order, so sorting or filtering one of them would open the wrong stream.
  list.push_back(std::move(x));
}

// Collects a stream's runs from the row itself if the tree has one level, otherwise from the leaf
// pages its rows lead to.
void TReFS::ReadExtents(PDriveInfo d, TBytesView row, int64_t indexHeader, TExtents& AResult) {
  TIndexHeader h;
  if (!ReadIndexHeader(row, indexHeader, h)) return;
  const bool v1 = IsV1(d);
  // Must agree with ParseExtent: -1 reads rows that carry a header, as version 1 does, and 24 is
  // the length of the newer bare records.
  const int64_t fixedRow = v1 ? -1 : 24;
  TAnalysedValues rows;
  if (h.Level == 0) {
    ReadNodeRows(row, indexHeader, fixedRow, h, rows);
    for (const TAnalysedValue& r : rows) {
      TExtent e;
      if (ParseExtent(r.Data, v1, e) && PassesDeletedTest(e, r.Deleted)) InsertExtent(AResult, e);
    }
    return;
  }
  // The runs live in pages of their own, one tree per row.
  ReadNodeRows(row, indexHeader, -1, h, rows);
  TPointers pointers;
  std::vector<uint8_t> page;
  for (const TAnalysedValue& r : rows) {
    const TBytesView rv(r.Data);
    TRowHeader rh;
    if (!ReadRowHeader(rv, 0, rh)) continue;
    // The pointer list grows from row to row, so the start is remembered to read only the leaves
    // this row has added.
    const size_t first = pointers.size();
    CollectLeafPointers(d, false, static_cast<int64_t>(rv.LE64(rh.ValueOffset)), false, pointers, 255);
    for (size_t i = first; i < pointers.size(); ++i) {
      if (pointers[i].Deleted) continue;
      TPageHeader ph;
      TIndexHeader lh;
      int64_t base = 0;
      if (!ReadNodePage(d, false, pointers[i].Block, page, ph, lh, base)) continue;
      // Only the newest leaf's free space may still hold runs of this stream.
      const bool lastLeaf = i + 1 == pointers.size();
      TAnalysedValues leafRows;
      ReadNodeRows(page, base, fixedRow, lh, leafRows, !lastLeaf);
      for (const TAnalysedValue& lr : leafRows) {
        TExtent e;
        if (ParseExtent(lr.Data, v1, e) && PassesDeletedTest(e, lr.Deleted)) InsertExtent(AResult, e);
      }
    }
  }
}

// Copies a byte range of one stream. A negative stream number means the main stream. The result
// may be shorter than asked for, since it is limited by MAX_READ_BYTES, the file's size and the
// end of the runs, so callers must go by its length.
void TReFS::GetFileData(PDriveInfo d, std::vector<uint8_t>& AResult, const TFile& AFile, int64_t AStart,
                        int64_t ASize, int32_t ADSNumber, int32_t IncDataSector) {
  AResult.clear();
  if (!d || !General || !Drives) return;
  try {
    LoadFileExtents(d, AFile);
    const TADSExtents& streams = FLastFileExtents.ADSExtents;
    const TADSExtent* s = nullptr;
    if (ADSNumber < 0) s = FindMainStream(streams);
    else if (static_cast<size_t>(ADSNumber) < streams.size()) s = &streams[static_cast<size_t>(ADSNumber)];
    if (!s || AStart < 0 || ASize <= 0) return;
    ASize = std::min<int64_t>(ASize, MAX_READ_BYTES);
    if (!s->InternalData.empty()) {
      const int64_t n = static_cast<int64_t>(s->InternalData.size());
      if (AStart < n)
        AResult.assign(s->InternalData.begin() + AStart, s->InternalData.begin() + AStart + std::min(ASize, n - AStart));
      return;
    }
    // The unnamed stream is cut to the size in the directory entry, so that the unused rest of its
    // last cluster is not returned.
    if (s->ADS.aType == ATTR_DATA && s->ADS.Name.empty()) {
      const int64_t size = AFile.FileInfo.aSize;
      if (AStart >= size) return;
      ASize = std::min(ASize, size - AStart);
    }
    const int64_t cb = ClusterSize(d);
    const int32_t bps = Drives->GetBytesPerSector(d);
    const int64_t spc = d->ReFSInfo.SectorsPerCluster;
    if (cb <= 0 || bps <= 0 || spc <= 0) return;
    // The extent holding the first cluster wanted; runs are taken as consecutive.
    int64_t g = AStart / cb;
    size_t ei = 0;
    while (ei < s->ExternalData.size() && g >= s->ExternalData[ei].Count) g -= s->ExternalData[ei++].Count;
    int64_t skip = AStart % cb;
    int64_t done = 0;
    std::vector<uint8_t> run;
    while (done < ASize && ei < s->ExternalData.size()) {
      const TExtent& e = s->ExternalData[ei];
      // Rounded up to whole clusters, counting the bytes to be skipped in the first: 3616 skipped
      // plus 5000 wanted needs 3 clusters.
      const int64_t needed = (skip + ASize - done + cb - 1) / cb;
      int64_t m = std::min<int64_t>({static_cast<int64_t>(e.Count) - g, needed, MAX_RUN_CLUSTERS});
      // Covers runs with a count of 0, which would otherwise keep the loop on the same run for
      // ever.
      if (m <= 0) {
        ++ei;
        g = 0;
        continue;
      }
      // Starts as zeros, so a run with no usable block gives zeros and the data after it keeps its
      // place in the file.
      run.assign(static_cast<size_t>(m * cb), 0);
      if (e.Block > 0 && e.Block <= INT64_MAX - e.Count) {
        // Virtual clusters may change band inside a run: read only the part
        // that stays contiguous on the volume.
        const int64_t real = TranslateCluster(d, e.Block + g);
        // If clusters 100, 101 and 102 translate to 500, 501 and 900, m is cut to 2, and the next
        // pass starts at the third.
        for (int64_t j = 1; j < m; ++j)
          if (TranslateCluster(d, e.Block + g + j) != real + j) {
            m = j;
            break;
          }
        const int64_t sector = MulClamp(real, spc);
        if (real > 0 && sector < INT64_MAX / 2 &&
            General->ReadSectors(d, d->FirstSector + sector + IncDataSector, m * cb / bps, run.data()) <= 0)
          std::fill(run.begin(), run.end(), 0);
      }
      // Whole clusters were read, so the front is trimmed once and the end on the last pass: 3
      // clusters hold 12288 bytes, of which 8672 remain after skipping 3616, and 5000 are taken.
      const int64_t n = std::min(m * cb - skip, ASize - done);
      AResult.insert(AResult.end(), run.begin() + skip, run.begin() + skip + n);
      done += n;
      skip = 0;
      g += m;
      // If the run was only partly read, because of the read limit or a band change, the index
      // stays and g marks where to go on.
      if (g >= e.Count) {
        ++ei;
        g = 0;
      }
      ApplicationProcessMessages();
    }
  } catch (const std::exception&) {
  }
}

// Lists all the streams found, the main one and the system attributes included; the IsSystem mark
// lets the caller tell them apart.
void TReFS::FillADS(const TFile& AFile, TADSDynArray& AResult) {
  AResult.clear();
  PDriveInfo d = Drives ? Drives->Get(AFile.FileInfo.aDriveNumber) : nullptr;
  if (!d) return;
  try {
    LoadFileExtents(d, AFile);
    for (const TADSExtent& x : FLastFileExtents.ADSExtents) AResult.push_back(x.ADS);
  } catch (const std::exception&) {
  }
}

// Gives the allocated size of the main stream, which equals its data size if the record had none.
// Without a drive or a data stream, or after an exception, the answer is 0.
int64_t TReFS::GetSizeOnDisk(const TFile& AFile) {
  PDriveInfo d = Drives ? Drives->Get(AFile.FileInfo.aDriveNumber) : nullptr;
  if (!d) return 0;
  try {
    LoadFileExtents(d, AFile);
    const TADSExtent* s = FindMainStream(FLastFileExtents.ADSExtents);
    return s ? s->AllocatedSize : 0;
  } catch (const std::exception&) {
    return 0;
  }
}

void TReFS::GetFileFragments(const TFile& AFile, TFileFragments& AResult) {
  AResult.clear();
  PDriveInfo d = Drives ? Drives->Get(AFile.FileInfo.aDriveNumber) : nullptr;
  if (!d) return;
  // The streams are loaded inside the callback, so the extents are looked up only when
  // FillFileFragments asks for the list.
  FillFileFragments(AResult, AFile.FileInfo.aSize, Drives->GetBytesPerSector(d), [&](TFragmentList& l) {
    LoadFileExtents(d, AFile);
    const TADSExtent* s = FindMainStream(FLastFileExtents.ADSExtents);
    if (!s) return;
    // Runs are passed on in order of file offset, with their length converted from clusters to
    // sectors, until the list refuses one.
    for (const TExtent& e : s->ExternalData)
      if (!l.Add(ClusterToSector(d, false, e.Block), MulClamp(e.Count, d->ReFSInfo.SectorsPerCluster))) break;
  });
}
