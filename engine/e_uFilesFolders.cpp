// The special folders of the found-file list: lost-and-found (orphaned
// files stay reachable), the deep-analysis folder of the carving pass, and
// their captions.
#include <algorithm>
#include <chrono>
#include <exception>

#include "engine/e_uAnalyseStart.h"
#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "engine/e_uIcons.h"
#include "engine/uFunctions.h"
#include "engine/uFunctionsUser.h"

namespace {

// Splits the clock's milliseconds into whole seconds and nanoseconds for UnixToDateTime: 1500 ms
// becomes 1 and 500000000. The result is local time.
TDateTime Now() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
  return UTCToLocal(UnixToDateTime(ms / 1000, (ms % 1000) * 1000000));
}

// The clock is read once, so a made-up folder carries three equal times.
void Stamp(TFileInfo& f) {
  const TDateTime t = Now();
  f.TimeStamp.dtCreated = t;
  f.TimeStamp.dtModified = t;
  f.TimeStamp.dtAccessed = t;
}

// Work above this many comparisons shows its own progress.
constexpr int64_t kProgressWork = 3000000000LL;

}  // namespace

// Assigning the list drops whatever an earlier run left in it. The two seeds keep files directly
// under the root or the system-data folder from being taken for orphans in DoAfterAnalyse.
void TFiles::DoBeforeAnalyse(int32_t ADriveNumber) {
  if (!Drives) return;
  if (PDriveInfo d = Drives->Get(ADriveNumber)) d->FileFirstClusters = {FC_ROOT, FC_SYSTEM_DATA};
}

// Collects the parent clusters that hold files but match no known folder, then makes one folder
// for each inside lost-and-found. The reader must have filled FileFirstClusters by now, because
// that list decides what counts as known. It is emptied at the end, also after an exception, so a
// second call without a new analysis has nothing to compare with.
void TFiles::DoAfterAnalyse(int32_t ADriveNumber, bool AShowProgress) {
  PDriveInfo d = Drives ? Drives->Get(ADriveNumber) : nullptr;
  try {
    // The recycle bins of the volume's root get their own icon, whatever
    // file system listed them.
    if (d)
      for (int64_t k : TDrives::GetParentClusters(d, FC_ROOT))
        if (TFile* f = Get(k); f && IsRecycleBin(*f, FC_ROOT)) f->FileInfo.IconIndex = StandardIcons.RecycleBin;
    LostAndFoundNumbers.clear();
    if (d && AnalyseRunning) {
      std::vector<int64_t> parents;
      for (const TParentClusterInfo& e : d->ParentClusters)
        if (!e.Files.empty()) parents.push_back(e.Number);
      if (!parents.empty()) {
        // Folders times parents estimates the work, and a small product turns progress off: 50000
        // folders and 1000 parents give 50 million, below the limit. A caller that passed false
        // never gets progress.
        const int64_t work = static_cast<int64_t>(d->FileFirstClusters.size()) * static_cast<int64_t>(parents.size());
        if (work < kProgressWork) AShowProgress = false;
      }
      bool go = true;
      if (AShowProgress) {
        ApplicationProcessMessages(true);
        // Handling messages can let the analysis be stopped, so the flag is read again before the
        // search starts.
        if (!AnalyseRunning) go = false;
        else if (OnAnalyseProgressChanged) OnAnalyseProgressChanged(0.0);
      }
      if (go) {
        // The known folders are looked up in a sorted copy: the same answer as
        // a linear search, without its quadratic cost.
        std::vector<int64_t> known = d->FileFirstClusters;
        std::sort(known.begin(), known.end());
        for (size_t i = 0; i < parents.size(); ++i) {
          if (!std::binary_search(known.begin(), known.end(), parents[i]))
            AddLostAndFoundNumber(ADriveNumber, parents[i]);
          // Messages are handled at parents 0, 100, 200 and so on. A stop there leaves the loop,
          // but the numbers gathered so far still become folders below.
          if (i % 100 == 0) {
            if (AShowProgress && OnAnalyseProgressChanged)
              OnAnalyseProgressChanged(static_cast<double>(i + 1) / static_cast<double>(parents.size()));
            ApplicationProcessMessages();
            if (!AnalyseRunning) break;
          }
        }
        if (AShowProgress && AnalyseRunning && OnAnalyseProgressChanged) OnAnalyseProgressChanged(100.0);
      }
    }
    AddLostAndFoundFolders(ADriveNumber);
  } catch (const std::exception& e) {
    // Files whose folder was not found are reached only through
    // lost-and-found: those it could not gather are missing, and the
    // drive's record says so.
    NoteListingStopped(Drives, Drives ? Drives->Get(ADriveNumber) : nullptr, e);
  }
  LostAndFoundNumbers.clear();
  if ((d = Drives ? Drives->Get(ADriveNumber) : nullptr)) d->FileFirstClusters.clear();
  if (AnalyseRunning) NoteFilesWithoutData(ADriveNumber);
}

// Counts the drive's files, not its folders, by their DataGone mark. A row marked
// dgSizeNotRecorded whose size is above 0 falls in no group. Messages go out only for counts above
// 0, and the unreadable count is only sent as a message: the returned pair holds the other two.
std::pair<int64_t, int64_t> TFiles::NoteFilesWithoutData(int32_t D) {
  int64_t empty = 0, unmapped = 0, unread = 0;
  for (const TFile& f : List) {
    const TFileInfo& fi = f.FileInfo;
    if (fi.aDriveNumber != D || fi.blnFolder) continue;
    if (fi.DataGone == dgSizeNotRecorded && fi.aSize <= 0) ++empty;
    else if (fi.DataGone == dgBlocksNotRecorded) ++unmapped;
    else if (fi.DataGone == dgRecordUnreadable) ++unread;
  }
  if (General && General->OnMessage) {
    if (empty > 0) General->OnMessage(TextDeletedSizesNotRecorded(empty));
    if (unmapped > 0) General->OnMessage(TextDeletedBlocksNotRecorded(unmapped));
    if (unread > 0) General->OnMessage(TextRecordsUnreadable(unread));
  }
  return {empty, unmapped};
}

// Keeps the list free of repeats, so each orphaned parent gets one folder. FC_UNSELECTED is
// refused because it marks entries that have no parent folder, such as drive roots.
void TFiles::AddLostAndFoundNumber(int32_t ADriveNumber, int64_t Number) {
  if (Number == FC_UNSELECTED) return;
  PDriveInfo d = Drives ? Drives->Get(ADriveNumber) : nullptr;
  if (d && std::find(d->FileFirstClusters.begin(), d->FileFirstClusters.end(), Number) != d->FileFirstClusters.end())
    return;
  if (std::find(LostAndFoundNumbers.begin(), LostAndFoundNumbers.end(), Number) != LostAndFoundNumbers.end())
    return;
  LostAndFoundNumbers.push_back(Number);
}

// The lost-and-found folder is added first, since the others name it as their parent. Each new
// folder takes the orphaned number as its own first cluster, and that is what ties the files to
// it: files with parent 500 show up under the folder whose first cluster is 500.
void TFiles::AddLostAndFoundFolders(int32_t ADriveNumber) {
  if (LostAndFoundNumbers.empty()) return;
  AddLostAndFoundDir(ADriveNumber);
  const std::vector<int64_t> numbers = LostAndFoundNumbers;
  for (int64_t number : numbers) {
    TFileInfo f;
    ClearInfo(f, ADriveNumber);
    f.blnFolder = true;
    f.blnDeleted = true;
    f.FirstCluster = number;
    f.strName = GetLostAndFoundName(ADriveNumber, true, number);
    Stamp(f);
    Add(f, FC_LOST_AND_FOUND, false);
  }
}

// Asks the file system's reader first. An empty answer or an exception falls back to the plain
// text with the number, so a name is still made.
std::string TFiles::GetLostAndFoundName(int32_t ADriveNumber, bool IsFolder, int64_t Number) {
  // ZFS and VMFS numbers are packed (dataset and object, extent and id):
  // their readers spell them out in the names they give.
  PDriveInfo d = Drives ? Drives->Get(ADriveNumber) : nullptr;
  if (d) {
    const TFileSystemReader& r = Drives->Readers[d->FileSystem];
    if (r.GetLostAndFoundName) {
      try {
        std::string name = r.GetLostAndFoundName(d, IsFolder, Number);
        if (!name.empty()) return name;
      } catch (const std::exception&) {
        // The reader could not spell the number out: the plain name serves.
      }
    }
  }
  return TextLostAndFoundFolder(Number);
}

void TFiles::AddLostAndFoundDir(int32_t ADriveNumber) {
  TFileInfo f;
  ClearInfo(f, ADriveNumber);
  f.blnFolder = true;
  f.blnDeleted = true;
  f.FirstCluster = FC_LOST_AND_FOUND;
  f.strName = TextLostAndFound();
  Stamp(f);
  Add(f, FC_ROOT, false);
}

// A drive gets one such node, so the call ends early when the tree already has it. Add may refuse
// the entry with -1, and then the tree is not told. A failure in the tree's hook is dropped and
// the entry stays in the list.
void TFiles::AddDeepAnalyseDir(int32_t ADriveNumber, bool CanAddNil) {
  if (OnHasDeepAnalyseNode && OnHasDeepAnalyseNode(ADriveNumber)) return;
  TFileInfo f;
  ClearInfo(f, ADriveNumber);
  f.blnFolder = true;
  f.aDeepAnalyse = true;
  f.FirstCluster = FC_DEEP_ANALYSE;
  f.strName = TextDeepAnalyse();
  f.IconIndex = StandardIcons.DeepAnalyse;
  Stamp(f);
  const int32_t n = Add(f, FC_ROOT, false);
  try {
    if (n >= 0 && Folders.DeepAnalyseDirAdded) Folders.DeepAnalyseDirAdded(n, CanAddNil);
  } catch (const std::exception&) {
  }
}

// Special entries are recognised by their first cluster, and children of lost-and-found by their
// parent cluster, so names are rebuilt from numbers and never from the old text.
// TFolders::UpdateLanguage copies the children's names from here, so this has to run before it.
void TFiles::UpdateLanguage() {
  try {
    for (TFile& f : List) {
      if (f.FileInfo.FirstCluster == FC_SYSTEM_DATA) f.FileInfo.strName = "$\u00A0" + TextSystemData();
      else if (f.FileInfo.FirstCluster == FC_LOST_AND_FOUND) f.FileInfo.strName = TextLostAndFound();
      else if (f.FileInfo.FirstCluster == FC_DEEP_ANALYSE) f.FileInfo.strName = TextDeepAnalyse();
      if (f.ParentCluster == FC_LOST_AND_FOUND)
        f.FileInfo.strName = GetLostAndFoundName(f.FileInfo.aDriveNumber, f.FileInfo.blnFolder, f.FileInfo.FirstCluster);
    }
  } catch (const std::exception&) {
  }
}
