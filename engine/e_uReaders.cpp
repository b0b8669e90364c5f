#include "engine/e_uReaders.h"

#include <algorithm>

void TReaderTable::SetFamily(TFileSystem f, const TFileSystemReader& AReader) {
  const TFileSystem family = FileSystemFacts(f).Family;
  for (size_t i = 1; i < FileSystemCount(); ++i)
    if (FileSystemFacts(static_cast<TFileSystem>(i)).Family == family) FSlots[i] = AReader;
}

void TReaderTable::Clear(TFileSystem f) { SetFamily(f, TFileSystemReader{}); }

namespace {
// Each family's reader once: the slots of a family all hold one reader.
template <class F>
void ForEachFamily(const std::array<TFileSystemReader, MAX_FILE_SYSTEMS>& slots, F call) {
  for (size_t i = 1; i < FileSystemCount(); ++i)
    if (FileSystemFacts(static_cast<TFileSystem>(i)).Family == static_cast<TFileSystem>(i)) call(slots[i]);
}
}  // namespace

void TReaderTable::ClearMemory() const {
  ForEachFamily(FSlots, [](const TFileSystemReader& r) {
    if (r.ClearMemory) r.ClearMemory();
  });
}

void TReaderTable::SetHeldFileFilter(const std::function<bool(const TFileInfo&)>& AFilter) const {
  ForEachFamily(FSlots, [&](const TFileSystemReader& r) {
    if (r.SetHeldFileFilter) r.SetHeldFileFilter(AFilter);
  });
}

void TReaderTable::SetProgressWindow(const TProgressWindow& AWindow) const {
  ForEachFamily(FSlots, [&](const TFileSystemReader& r) {
    if (r.SetProgressWindow) r.SetProgressWindow(AWindow);
  });
}

const std::vector<TFileSystem>& TReaderTable::RecognitionOrder() {
  // Worked out again when a file system was registered since.
  static size_t known = 0;
  static std::vector<TFileSystem> order;
  if (known == FileSystemCount()) return order;
  known = FileSystemCount();
  order = [] {
    // The stronger magic numbers first; file systems added later join
    // before FAT.
    std::vector<TFileSystem> o = {fsAPFS, fsHFS, fsExt2, fsXFS, fsBtrfs, fsReiserFS, fsUFS1, fsVMFS,
                                  fsReFS, fsExFAT, fsNTFS};
    for (size_t i = 1; i < FileSystemCount(); ++i) {
      const TFileSystem f = static_cast<TFileSystem>(i);
      if (FileSystemFacts(f).Family != f || FileSystemFacts(f).Family == fsFAT12) continue;
      if (std::find(o.begin(), o.end(), f) == o.end()) o.push_back(f);
    }
    o.push_back(fsFAT12);
    return o;
  }();
  return order;
}
