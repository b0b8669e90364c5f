/*
 * Keeps a folder tree in step with the found-file list. A folder node is a List record of file
 * number and tree item, and the item's tag repeats that number, so both must change together.
 * Nodes start with an empty placeholder child, which FillFolderNode replaces with the real
 * subfolders from the drive's parent-cluster index. The file list calls back through the hooks set
 * in Connect when entries are added, removed or renumbered; nodes are matched to a drive through
 * their entries, so they must go before the entries do. Custom folders are shortcuts redirected to
 * the analysed folder once it is known.
 */
#include "engine/e_uFolders.h"

#include <algorithm>
#include <exception>
#include <set>

#include "engine/e_uAnalyseStart.h"
#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "engine/e_uIcons.h"
#include "engine/e_uLanguage.h"
#include "engine/uFunctions.h"
#include "engine/uFunctionsPaths.h"
#include "engine/uFunctionsUser.h"

TFolders* Folders = nullptr;

namespace {

// Ends a tree update on every way out of the scope that began it.
class TUpdateScope {
 public:
  // When the tree is already updating, tree_ stays null and this scope does nothing. Otherwise an
  // inner scope would end the update that an outer one still needs.
  explicit TUpdateScope(TFolderTreeView* tree) : tree_(tree && !tree->IsUpdating() ? tree : nullptr) {
    if (tree_) tree_->BeginUpdate();
  }
  // An exception leaving a destructor would end the program, so it stops here.
  ~TUpdateScope() {
    try {
      if (tree_) tree_->EndUpdate();
    } catch (const std::exception&) {
    }
  }
  TUpdateScope(const TUpdateScope&) = delete;
  TUpdateScope& operator=(const TUpdateScope&) = delete;

 private:
  TFolderTreeView* tree_;
};

// Holds where the caption is found and not the text itself, so AddGroup reads it in the language
// loaded at that moment.
struct TGroup {
  int32_t tag;
  const std::vector<std::string>* section;
  int index;
};

const TGroup kGroups[] = {
    {TAG_CUSTOM_FOLDERS, &e_General, 10}, {TAG_MY_COMPUTER, &e_General, 15},
    {TAG_RAID_PHYSICAL, &e_Raid, 0},      {TAG_FOUND_PARTITIONS, &e_Drives, 2},
    {TAG_MOUNTED, &e_Drives, 3},          {TAG_RAID_VOLUMES, &e_Raid, 1},
    {TAG_PHYSICAL, &e_Drives, 1},
};

// Groups without an icon of their own, such as the RAID and physical ones, share the plain drive
// icon.
int32_t GroupImage(int32_t tag) {
  switch (tag) {
    case TAG_CUSTOM_FOLDERS: return StandardIcons.FolderNormal;
    case TAG_MY_COMPUTER: return StandardIcons.MyComputer;
    case TAG_MOUNTED: return StandardIcons.DiskMounted;
    default: return GetStandardIcon(itDrive, false);
  }
}

// Deeper than any real folder tree; ends a walk up a broken one.
constexpr int kMaxTreeDepth = 100000;

// After a true answer the caller may index Files->List directly. A missing list counts as not
// valid.
bool ValidFile(int64_t n) { return Files && !Files->IsWrongNumber(n); }

// A folder whose node (or whose children's nodes) the tree could not make
// is missing from the tree: its drive's record says so.
void NoteFolderNotShown(int64_t AFileNumber, const std::exception& e) {
  if (!ValidFile(AFileNumber) || !Drives) return;
  NoteNotShown(Drives, Drives->Get(Files->List[static_cast<size_t>(AFileNumber)].FileInfo.aDriveNumber), "folders",
               e);
}

// Sets drive to -1 before asking, and gives an empty path when the folder is not available.
// Callers test the path for that.
std::string SpecialFolderPath(TCustomFolderType type, int32_t& drive) {
  std::string caption, path;
  drive = -1;
  if (!GetSpecialFolder(type, drive, caption, path)) return {};
  return path;
}

}  // namespace

// A type without a fixed caption gives an empty text, which AddCustomFolder replaces with the last
// part of the path.
std::string CustomFolderCaption(TCustomFolderType AType) {
  switch (AType) {
    case cftDesktop: return LanguageText(e_General, 9);
    case cftDocuments: return LanguageText(e_General, 11);
    case cftDownloads: return LanguageText(e_General, 23);
    case cftMusic: return LanguageText(e_General, 13);
    case cftPictures: return LanguageText(e_General, 12);
    case cftVideo: return LanguageText(e_General, 14);
    default: return {};
  }
}

// The hooks capture this object, so it must live as long as the file list may call them.
void TFolders::Connect(TFiles& files) {
  files.Folders.ClearDriveNodes = [this](int32_t d, bool del) { ClearDriveNodes(d, del); };
  files.Folders.ClearDeepNodes = [this](int32_t d) { ClearDeepNodes(d); };
  files.Folders.ShiftFileNumbers = [this](int64_t from, int64_t count) { ShiftFileNumbers(from, count); };
  files.Folders.AddDeep = [this](int32_t n) { AddDeep(n); };
  files.Folders.IncFoundCount = [this] { ++FoundCount; };
  files.Folders.GetCustomFolder = [this](int32_t n) { return GetCustomFolder(n); };
  files.Folders.DeepAnalyseDirAdded = [this](int32_t n, bool canAddNil) {
    // Acts only when the newest node belongs to the entry just added. If the tree made no node for
    // it, the last record is another folder's and must not get this icon.
    if (!FolderTreeView || List.empty() || List.back().Id != n || !List.back().Item) return;
    TTreeItemHandle item = List.back().Item;
    FolderTreeView->SetImageIndex(item, StandardIcons.DeepAnalyse);
    if (TTreeItemHandle parent = FolderTreeView->ParentItem(item)) FolderTreeView->AlphaSort(parent);
    if (canAddNil) AddNil(item);
  };
  files.OnHasDeepAnalyseNode = [this](int32_t d) { return HasDeepAnalyseNode(d); };
}

// ---------------------------------------------------------------------------
// Groups

TTreeItemHandle TFolders::GetRootGroupNode(int32_t ATag) const {
  // Looks at the top level only, where the null parent stands for the tree itself. A group is
  // known by its tag, so a change of caption does not matter.
  try {
    if (!FolderTreeView) return nullptr;
    const int32_t n = FolderTreeView->ChildCount(nullptr);
    for (int32_t i = 0; i < n; ++i) {
      TTreeItemHandle item = FolderTreeView->ChildByIndex(nullptr, i);
      if (item && FolderTreeView->Tag(item) == ATag) return item;
    }
  } catch (const std::exception&) {
  }
  return nullptr;
}

// Returns the group that exists or makes it together with a separator. In both placements the
// separator ends up right after its group, and DeleteRootGroupNode relies on that.
TTreeItemHandle TFolders::AddGroup(int32_t ATag, bool AtTop) {
  try {
    if (!FolderTreeView) return nullptr;
    if (TTreeItemHandle existing = GetRootGroupNode(ATag)) return existing;
    std::string caption;
    for (const TGroup& g : kGroups)
      if (g.tag == ATag) caption = LanguageText(*g.section, g.index);
    TFolderTreeView& t = *FolderTreeView;
    TTreeItemHandle separator = nullptr;
    // The separator is moved to the top first and the group is then put above it: A, B becomes
    // separator, A, B and then group, separator, A, B.
    if (AtTop) {
      separator = t.AddItem(nullptr, "");
      t.SetIndex(separator, 0);
    }
    TTreeItemHandle group = t.AddItem(nullptr, caption);
    t.SetTag(group, ATag);
    t.SetImageIndex(group, GroupImage(ATag));
    if (AtTop) t.SetIndex(group, 0);
    else separator = t.AddItem(nullptr, "");
    t.SetTag(separator, TAG_SEPARATOR);
    t.SetImageIndex(separator, -1);
    return group;
  } catch (const std::exception&) {
    return nullptr;
  }
}

// A group that still has children stays. The next sibling goes along only when its tag says it is
// a separator, so a neighbouring group is not lost.
void TFolders::DeleteRootGroupNode(int32_t ATag) {
  try {
    TTreeItemHandle group = GetRootGroupNode(ATag);
    if (!group || FolderTreeView->ChildCount(group) > 0) return;
    TTreeItemHandle next = FolderTreeView->NextSibling(group);
    if (next && FolderTreeView->Tag(next) == TAG_SEPARATOR) FolderTreeView->Delete(next);
    if (OnBeforeItemDeleted) OnBeforeItemDeleted(group);
    FolderTreeView->Delete(group);
  } catch (const std::exception&) {
  }
}

// ---------------------------------------------------------------------------
// Drive and folder nodes

TTreeItemHandle TFolders::AddParent(const std::string& ACaption, int32_t ADriveNumber, int64_t AFirstCluster,
                                    int32_t AImageIndex, TTreeItemHandle AParent) {
  // Writes the entry straight into the list and not through TFiles::Add, for drive roots and
  // custom folders. The parent FC_UNSELECTED marks such root entries, and ClearDriveNodes uses it
  // to tell them from found folders.
  try {
    if (!FolderTreeView || !Files) return nullptr;
    TFile entry;
    TFiles::ClearInfo(entry.FileInfo, ADriveNumber);
    entry.ParentCluster = FC_UNSELECTED;
    entry.FileInfo.blnFolder = true;
    entry.FileInfo.FirstCluster = AFirstCluster;
    entry.FileInfo.strName = ACaption;
    entry.FileInfo.IconIndex = AImageIndex;
    // At capacity nothing is added, so the number taken below still fits in 32 bits.
    if (Files->Count() >= Files->Capacity) return nullptr;
    Files->List.push_back(std::move(entry));
    const int32_t n = Files->Count() - 1;
    TFolderTreeView& t = *FolderTreeView;
    TTreeItemHandle item = t.AddItem(AParent, ACaption);
    t.SetImageIndex(item, AImageIndex);
    t.SetTag(item, n);
    List.push_back({n, item});
    // The top level keeps the order of its groups.
    if (AParent) t.AlphaSort(AParent);
    AddNil(item);
    ApplicationProcessMessages();
    return item;
  } catch (const std::exception&) {
    return nullptr;
  }
}

// On success the new node is the last one in List, which FillFolderNode counts on. A failure is
// written to the drive's record and returned as false, so one bad folder does not stop its
// siblings.
bool TFolders::Add(TTreeItemHandle AParent, int32_t AFileNumber) {
  try {
    if (!FolderTreeView || !ValidFile(AFileNumber)) return false;
    const TFileInfo& e = Files->List[static_cast<size_t>(AFileNumber)].FileInfo;
    TFolderTreeView& t = *FolderTreeView;
    TTreeItemHandle item = t.AddItem(AParent, e.strName);
    t.SetTag(item, AFileNumber);
    // The parent's shown icon is compared, not its entry, so the deleted look passes down level by
    // level: under a deleted A, B is shown deleted, and so is C inside B.
    int32_t image = e.IconIndex;
    // A folder inside a deleted one is shown deleted too.
    if (e.blnFolder && !e.blnDeleted && image == StandardIcons.FolderNormal && AParent &&
        t.ImageIndex(AParent) == StandardIcons.FolderDeleted)
      image = StandardIcons.FolderDeleted;
    t.SetImageIndex(item, image);
    if (Files->IsFontBold(AFileNumber)) t.SetBold(item, true);
    List.push_back({AFileNumber, item});
    return true;
  } catch (const std::exception& e) {
    NoteFolderNotShown(AFileNumber, e);
    return false;
  }
}

// The placeholder gives the node its expander before its subfolders are known. It also marks the
// node as not filled yet, which NodeCanBeAnalysed reads.
void TFolders::AddNil(TTreeItemHandle AParent) {
  try {
    if (!FolderTreeView) return;
    TTreeItemHandle item = FolderTreeView->AddItem(AParent, "");
    FolderTreeView->SetTag(item, TAG_NIL);
    FolderTreeView->SetImageIndex(item, -1);
  } catch (const std::exception&) {
  }
}

// Only the first child is checked, and only a placeholder is removed. On a node already filled the
// call changes nothing.
void TFolders::DeleteNil(TTreeItemHandle Item) {
  try {
    if (!FolderTreeView || !Item || FolderTreeView->ChildCount(Item) == 0) return;
    TTreeItemHandle first = FolderTreeView->ChildByIndex(Item, 0);
    if (first && FolderTreeView->Tag(first) == TAG_NIL) FolderTreeView->Delete(first);
  } catch (const std::exception&) {
  }
}

// True while the first child is the placeholder. A node without children gives false: it was
// filled and has no subfolders, or it never had a placeholder.
bool TFolders::NodeCanBeAnalysed(TTreeItemHandle Item) const {
  try {
    if (!FolderTreeView || !Item || FolderTreeView->ChildCount(Item) == 0) return false;
    TTreeItemHandle first = FolderTreeView->ChildByIndex(Item, 0);
    return first && FolderTreeView->Tag(first) == TAG_NIL;
  } catch (const std::exception&) {
    return false;
  }
}

// The tag serves as the file number. A tag outside the list gives nullptr, so the result must be
// tested.
const TFile* TFolders::EntryOf(TTreeItemHandle Item) const {
  if (!FolderTreeView || !Item || !Files) return nullptr;
  return Files->Get(FolderTreeView->Tag(Item));
}

// Returns a position in List, not a file number, or -1 when the folder has no node. Positions move
// when nodes are removed, so the result should not be kept.
int64_t TFolders::NodeOf(int32_t AFileNumber) const {
  for (size_t i = 0; i < List.size(); ++i)
    if (List[i].Id == AFileNumber) return static_cast<int64_t>(i);
  return -1;
}

// Looks for the node on the same drive whose first cluster is the new entry's parent cluster.
// Without such a node nothing is shown yet, and the folder can still appear when its parent is
// filled from the parent-cluster index.
void TFolders::AddDeep(int32_t AFileNumber) {
  try {
    if (!FolderTreeView || !ValidFile(AFileNumber)) return;
    const TFile& e = Files->List[static_cast<size_t>(AFileNumber)];
    for (const TFolder& node : List) {
      const TFile* p = Files->Get(node.Id);
      if (!p || !node.Item || p->FileInfo.aDriveNumber != e.FileInfo.aDriveNumber ||
          p->FileInfo.FirstCluster != e.ParentCluster)
        continue;
      // The handle is copied and the loop is left right after Add, because Add appends to List and
      // can invalidate both the loop and node.
      TTreeItemHandle parent = node.Item;
      if (Add(parent, AFileNumber)) FolderTreeView->AlphaSort(parent);
      return;
    }
  } catch (const std::exception&) {
  }
}

// Keeps a drive to one deep-analysis node: AddDeepAnalyseDir asks through its hook, and
// FillFolderNode asks before it adds children.
bool TFolders::HasDeepAnalyseNode(int32_t ADriveNumber) const {
  if (!Files) return false;
  for (const TFolder& node : List) {
    const TFile* f = Files->Get(node.Id);
    if (f && f->FileInfo.aDriveNumber == ADriveNumber && TFiles::IsDeepAnalyse(f->FileInfo)) return true;
  }
  return false;
}

// Shows the subfolders of one node, one level deep. It can be called again: the placeholder is
// gone by then, and real folders already present stop a second filling.
void TFolders::FillFolderNode(TTreeItemHandle Item) {
  try {
    if (!FolderTreeView || !Item || !Files || !Drives) return;
    const int32_t tag = FolderTreeView->Tag(Item);
    if (!ValidFile(tag)) return;
    const TFileInfo e = Files->List[static_cast<size_t>(tag)].FileInfo;
    const std::vector<int64_t> children = Drives->GetParentClusters(e.aDriveNumber, e.FirstCluster);
    TFolderTreeView& t = *FolderTreeView;
    // The deep-analysis folder keeps its expander while carving may still add to it.
    if (!(TFiles::IsDeepAnalyse(e) && children.empty())) DeleteNil(Item);

    // Deep-analysis folders and partition roots can be placed under a node before it is filled, so
    // they do not count as its content. A node that holds only a found partition is still
    // unfilled, while one ordinary folder makes it filled.
    bool unfilled = true;
    const int32_t have = t.ChildCount(Item);
    for (int32_t i = 0; i < have && unfilled; ++i) {
      const int32_t c = t.Tag(t.ChildByIndex(Item, i));
      if (c == TAG_NIL || !ValidFile(c) || Files->IsDeepAnalyse(c) || Files->IsRootDir(c)) continue;
      unfilled = false;
    }
    if (!children.empty() && unfilled) {
      for (int64_t c : children) {
        const TFile* f = Files->Get(c);
        // The index lists files as well, and the tree shows folders only.
        if (!f || !f->FileInfo.blnFolder) continue;
        if (TFiles::IsDeepAnalyse(f->FileInfo) && HasDeepAnalyseNode(f->FileInfo.aDriveNumber)) continue;
        if (!Add(Item, static_cast<int32_t>(c))) continue;
        // Add has just put the child's node last in List, so this is the child's item. It gets a
        // placeholder whether or not it has subfolders.
        AddNil(List.back().Item);
      }
    }
    t.AlphaSort(Item);
  } catch (const std::exception& e) {
    if (FolderTreeView && Item) NoteFolderNotShown(FolderTreeView->Tag(Item), e);
  }
}

// Fills the level below Item's children, so that a child keeps an expander only when it has
// subfolders. The first child stands for the rest: if it has no placeholder, the level counts as
// done and nothing happens.
void TFolders::FillNodes(TTreeItemHandle Item) {
  try {
    if (!FolderTreeView || !Item || FolderTreeView->ChildCount(Item) == 0) return;
    if (!NodeCanBeAnalysed(FolderTreeView->ChildByIndex(Item, 0))) return;
    TUpdateScope update(FolderTreeView);
    // Filling a child adds nodes only under that child: the list of Item's
    // children stays as it is during the walk.
    for (int32_t i = 0; i < FolderTreeView->ChildCount(Item); ++i)
      FillFolderNode(FolderTreeView->ChildByIndex(Item, i));
  } catch (const std::exception&) {
  }
}

// The order matters. Custom folders are first pointed at the analysed entries and only then
// refilled, because filling reads the drive and first cluster that attaching writes.
void TFolders::FillDriveNodes(TTreeItemHandle Item) {
  try {
    FillFolderNode(Item);
    FillNodes(Item);
    if (const TFile* e = EntryOf(Item)) {
      const int32_t drive = e->FileInfo.aDriveNumber;
      AttachCustomFolders(drive);
      RefillCustomFolders(drive);
    }
  } catch (const std::exception&) {
  }
}

// Can return nullptr for a drive that has a root record, when that record has lost its tree item.
TTreeItemHandle TFolders::GetDriveRootItem(int32_t ADriveNumber) const {
  if (!Files) return nullptr;
  for (const TFolder& node : List) {
    const TFile* f = Files->Get(node.Id);
    if (f && f->FileInfo.aDriveNumber == ADriveNumber && TFiles::IsRootDir(f->FileInfo)) return node.Item;
  }
  return nullptr;
}

// Finds the drive whose SubDrives list holds the number, and returns that drive's root node.
TTreeItemHandle TFolders::GetSubDriveParentNode(int32_t SubDriveNumber) const {
  if (!Files || !Drives) return nullptr;
  for (const TFolder& node : List) {
    const TFile* f = Files->Get(node.Id);
    if (!f || !TFiles::IsRootDir(f->FileInfo)) continue;
    const TDriveInfo* d = Drives->Get(f->FileInfo.aDriveNumber);
    if (d && std::find(d->SubDrives.begin(), d->SubDrives.end(), SubDriveNumber) != d->SubDrives.end())
      return node.Item;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// Removal and renumbering

void TFolders::ForgetNodes(const std::vector<size_t>& positions, bool DeleteItems) {
  // Positions must ascend and belong to the current List. With DeleteItems false only the records
  // go, and the caller deletes the tree items itself.
  if (positions.empty()) return;
  std::set<TTreeItemHandle> doomed;
  if (DeleteItems && FolderTreeView)
    for (size_t p : positions)
      if (List[p].Item) doomed.insert(List[p].Item);
  if (!doomed.empty()) {
    // An item inside a deleted one dies with it: every handle below a doomed
    // item is dropped before anything is deleted, so no dead handle stays.
    const auto below = [&](TTreeItemHandle item) {
      // Walks up from the item to the top and stops at the first ancestor that is to be deleted.
      // The depth limit ends the walk if the parent links form a loop.
      int depth = 0;
      for (TTreeItemHandle p = FolderTreeView->ParentItem(item); p && depth < kMaxTreeDepth;
           p = FolderTreeView->ParentItem(p), ++depth)
        if (doomed.count(p)) return true;
      return false;
    };
    // The inner handles are collected first and taken out of doomed only after the walks, because
    // those walks look ancestors up in doomed.
    std::vector<TTreeItemHandle> inner;
    for (TFolder& node : List)
      if (node.Item && below(node.Item)) inner.push_back(node.Item);
    for (TCustomFolder& c : CustomFolders)
      if (c.Item && (doomed.count(c.Item) || below(c.Item))) c.Item = nullptr;
    for (TTreeItemHandle item : inner) doomed.erase(item);
    for (TFolder& node : List)
      if (node.Item && std::find(inner.begin(), inner.end(), node.Item) != inner.end()) node.Item = nullptr;
  }
  // positions ascend; the runs between gaps go with one erase each, from the end.
  for (size_t k = positions.size(); k > 0;) {
    // For positions 2, 3, 7 the first pass erases 7 alone and the second erases 2 and 3 together.
    // Going from the end keeps the smaller positions right.
    const size_t hi = k - 1;
    size_t lo = hi;
    while (lo > 0 && positions[lo - 1] + 1 == positions[lo]) --lo;
    // Testing before the decrement lets the unsigned counter reach 0 without wrapping around.
    for (size_t j = hi + 1; j-- > lo;) {
      TFolder& node = List[positions[j]];
      // The callback runs while the item still exists, also when the caller deletes the items
      // later.
      if (node.Item && OnBeforeItemDeleted) OnBeforeItemDeleted(node.Item);
      if (node.Item && doomed.count(node.Item)) FolderTreeView->Delete(node.Item);
      node.Item = nullptr;
    }
    List.erase(List.begin() + static_cast<std::ptrdiff_t>(positions[lo]),
               List.begin() + static_cast<std::ptrdiff_t>(positions[hi]) + 1);
    k = lo;
  }
}

// Drops the drive's nodes while its entries are still in the file list, since each node's drive is
// read from its entry. When the drive stays, its root node and its custom folder nodes remain but
// lose their children.
void TFolders::ClearDriveNodes(int32_t ADriveNumber, bool ADeleteDrive) {
  try {
    if (List.empty() || !Files) return;
    if (OnBeforeCleared) OnBeforeCleared(ADriveNumber, ADeleteDrive);
    if (!FolderTreeView) return;
    TUpdateScope update(FolderTreeView);
    // This has to come before the walk: custom folders of a found partition now belong to the
    // parent drive, so the walk no longer matches them and their nodes survive.
    if (ADeleteDrive) MoveCustomFoldersToParent(ADriveNumber);
    // Taken now, because ForgetNodes removes the root's record when the drive goes and the search
    // would then find nothing.
    TTreeItemHandle root = GetDriveRootItem(ADriveNumber);
    std::vector<size_t> gone;
    std::vector<TTreeItemHandle> emptied;
    for (size_t i = 0; i < List.size(); ++i) {
      const TFile* f = Files->Get(List[i].Id);
      if (!f || f->FileInfo.aDriveNumber != ADriveNumber) continue;
      if (f->ParentCluster == FC_UNSELECTED) {
        // A root entry that stays: a custom folder's node loses the found
        // folders under it as well, since their entries are going.
        if (!ADeleteDrive) {
          if (List[i].Item && List[i].Item != root) emptied.push_back(List[i].Item);
          continue;
        }
        // A custom folder whose entry goes with the drive loses its node.
        if (List[i].Item && List[i].Item != root) {
          const int32_t cf = GetCustomFolder(List[i].Id);
          if (cf >= 0) {
            // Only the link to the node and entry is cut. The custom folder's own record stays, so
            // UpdateCustomFolders can build a node for it again.
            CustomFolders[static_cast<size_t>(cf)].Item = nullptr;
            CustomFolders[static_cast<size_t>(cf)].FileIndex = -1;
          }
          emptied.push_back(List[i].Item);
        }
      }
      gone.push_back(i);
    }
    // The tree items under the emptied nodes go with the root's children
    // below; only the emptied nodes' own children are dropped here.
    ForgetNodes(gone, false);
    for (TTreeItemHandle item : emptied) {
      FolderTreeView->DeleteChildren(item);
      if (ADeleteDrive) FolderTreeView->Delete(item);
    }
    if (root) {
      FolderTreeView->DeleteChildren(root);
      if (ADeleteDrive) FolderTreeView->Delete(root);
    }
  } catch (const std::exception&) {
  }
}

// Removes the nodes of carved folders. The deep-analysis folder carries the same flag but stays,
// and only loses its placeholder.
void TFolders::ClearDeepNodes(int32_t ADriveNumber) {
  try {
    if (!Files) return;
    TUpdateScope update(FolderTreeView);
    std::vector<size_t> gone;
    for (size_t i = 0; i < List.size(); ++i) {
      const TFile* f = Files->Get(List[i].Id);
      if (!f || f->FileInfo.aDriveNumber != ADriveNumber || !f->FileInfo.aDeepAnalyse) continue;
      if (TFiles::IsDeepAnalyse(f->FileInfo)) {
        if (FolderTreeView && List[i].Item) DeleteNil(List[i].Item);
        continue;
      }
      gone.push_back(i);
    }
    ForgetNodes(gone, true);
  } catch (const std::exception&) {
  }
}

// Works on numbers alone and reads no entry. With AIndex 10 and ACount 5 the last removed number
// is 14: a node for 12 leaves, and a node for 15 becomes 10.
void TFolders::ShiftFileNumbers(int64_t AIndex, int64_t ACount) {
  try {
    if (ACount <= 0) return;
    const int64_t last = AIndex + ACount - 1;
    // A node whose own entry went would show another file's name: it leaves.
    std::vector<size_t> gone;
    for (size_t i = 0; i < List.size(); ++i) {
      TFolder& node = List[i];
      if (node.Id >= AIndex && node.Id <= last) {
        gone.push_back(i);
      } else if (node.Id > last) {
        // The record and the tag change together, since EntryOf and FillFolderNode find the entry
        // by the tag.
        node.Id = static_cast<int32_t>(node.Id - ACount);
        if (node.Item && FolderTreeView) FolderTreeView->SetTag(node.Item, node.Id);
      }
    }
    ForgetNodes(gone, true);
    // Custom folders keep their own copy of the number and must follow too. One whose entry went
    // gets -1, which stands for no entry.
    for (TCustomFolder& c : CustomFolders) {
      if (c.FileIndex >= AIndex && c.FileIndex <= last) c.FileIndex = -1;
      else if (c.FileIndex > last) c.FileIndex = static_cast<int32_t>(c.FileIndex - ACount);
    }
  } catch (const std::exception&) {
  }
}

void TFolders::FolderListCleared(int32_t ADriveNumber) {
  try {
    // The caller emptied the tree: the items are gone, so nothing may touch them.
    for (TCustomFolder& c : CustomFolders) c.Item = nullptr;
    for (TFolder& node : List) node.Item = nullptr;
    if (Drives)
      if (const TDriveInfo* d = Drives->Get(ADriveNumber)) {
        // Found partitions are cleared before the drive that holds them, while their parent can
        // still be looked up for custom folders. The list is copied so that the loop does not
        // depend on what clearing does to it.
        const std::vector<int32_t> subs = d->SubDrives;
        for (int32_t s : subs) ClearDriveNodes(s, true);
      }
    ClearDriveNodes(ADriveNumber, true);
  } catch (const std::exception&) {
  }
}

// ---------------------------------------------------------------------------
// Custom folders

int32_t TFolders::GetCustomFolder(int32_t AFileNumber) const {
  // Custom folders without an entry hold -1, so a search for -1 would wrongly match the first of
  // them.
  if (AFileNumber < 0) return -1;
  for (size_t i = 0; i < CustomFolders.size(); ++i)
    if (CustomFolders[i].FileIndex == AFileNumber) return static_cast<int32_t>(i);
  return -1;
}

// Returns the index of the custom folder, the existing one when the path is already listed, or -1
// for a blank path or one that no drive holds. An index does not mean that a node was made.
int32_t TFolders::AddCustomFolder(TTreeItemHandle ParentItem, const std::string& APath, TCustomFolderType AType,
                                  int32_t ADriveNumber, const std::string& ACaption, int32_t IconIndex) {
  try {
    const std::string path = TrimBlanks(APath);
    if (path.empty()) return -1;
    for (size_t i = 0; i < CustomFolders.size(); ++i)
      if (CustomFolders[i].Path == path) return static_cast<int32_t>(i);
    if (!Drives) return -1;
    // A drive number that is not valid is replaced by the one found from the path. If that fails
    // as well, the folder is refused.
    if (Drives->IsWrongNumber(ADriveNumber)) ADriveNumber = Drives->GetNumberByPath(path);
    if (Drives->IsWrongNumber(ADriveNumber)) return -1;
    TCustomFolder c;
    c.FolderType = AType;
    c.Path = path;
    c.Caption = ACaption;
    // Without a caption the last part of the path is used: /data/photos/ loses its final slash and
    // gives photos. A path without a slash is used whole.
    if (c.Caption.empty()) {
      std::string p = path;
      while (p.size() > 1 && p.back() == '/') p.pop_back();
      c.Caption = p.substr(p.find_last_of('/') == std::string::npos ? 0 : p.find_last_of('/') + 1);
    }
    c.IconIndex = IconIndex >= 0 ? IconIndex : GetStandardIcon(itFolder, false);
    CustomFolders.push_back(c);
    const int32_t result = static_cast<int32_t>(CustomFolders.size()) - 1;
    // The stored record is passed, not the local c, so the item and file number set inside are
    // kept in the list. The -1 sets no limit on the drive.
    AddCustomFolderNode(ParentItem, CustomFolders.back(), -1);
    return result;
  } catch (const std::exception&) {
    return -1;
  }
}

// A DriveNumber of 0 or more limits the call to folders on that drive, and a negative one takes
// any. The drive is worked out from the path again each time, because drive numbers can move.
void TFolders::AddCustomFolderNode(TTreeItemHandle ParentItem, TCustomFolder& AFolder, int32_t DriveNumber) {
  if (TrimBlanks(AFolder.Path).empty() || !Drives) return;
  const int32_t d = Drives->GetNumberByPath(AFolder.Path);
  if (Drives->IsWrongNumber(d) || (DriveNumber >= 0 && DriveNumber != d)) return;
  AFolder.Item = AddParent(AFolder.Caption, d, FC_CUSTOM_FOLDER, AFolder.IconIndex, ParentItem);
  if (!AFolder.Item) return;
  AFolder.FileIndex = Files->Count() - 1;
  ApplicationProcessMessages();
  const TDriveInfo* drive = Drives->Get(d);
  // On a drive already analysed the folder is connected at once. Otherwise it keeps
  // FC_CUSTOM_FOLDER as its first cluster until FillDriveNodes attaches it.
  if (drive->Analysed != aiNone || drive->FullAnalysed != aiNone) {
    AttachCustomFolder(AFolder, d);
    RefillCustomFolder(AFolder);
  }
}

// Redirects the custom folder's entry to the folder the analysis found, by taking over its first
// cluster. FillFolderNode then lists that folder's children under the shortcut.
void TFolders::AttachCustomFolder(TCustomFolder& AFolder, int32_t ADriveNumber) {
  PFile entry = Files ? Files->Get(AFolder.FileIndex) : nullptr;
  if (!entry || !Drives || entry->FileInfo.aDriveNumber != ADriveNumber) return;
  const TDriveInfo* d = Drives->Get(ADriveNumber);
  if (!d) return;
  // A found partition that is this very volume holds the analysed files.
  for (size_t k = d->SubDrives.size(); k > 0; --k) {
    const TDriveInfo* s = Drives->Get(d->SubDrives[k - 1]);
    if (s && s->FileSystem == d->FileSystem && s->FirstSector == d->FirstSector &&
        s->BytesPerSector == d->BytesPerSector) {
      // With the entry on drive 2 and a matching partition numbered 5, the entry moves to drive 5.
      // The path search below must come after this, as it looks in the drive the entry now names.
      entry->FileInfo.aDriveNumber = d->SubDrives[k - 1];
      break;
    }
  }
  int32_t found = -1;
  // If the path is not among the found files, the first cluster stays as it was.
  if (GetFileNumberByPath(entry->FileInfo.aDriveNumber, VolumeRelativePath(AFolder.Path), found))
    if (const TFile* f = Files->Get(found)) entry->FileInfo.FirstCluster = f->FileInfo.FirstCluster;
}

void TFolders::AttachCustomFolders(int32_t ADriveNumber) {
  for (TCustomFolder& c : CustomFolders) AttachCustomFolder(c, ADriveNumber);
}

// The entry should be attached before this, because the filling reads its current drive and first
// cluster.
void TFolders::RefillCustomFolder(TCustomFolder& AFolder) {
  if (!FolderTreeView || !AFolder.Item) return;
  DeleteNil(AFolder.Item);
  AddNil(AFolder.Item);
  FillFolderNode(AFolder.Item);
}

void TFolders::RefillCustomFolders(int32_t ADriveNumber) {
  try {
    if (!Files || !Drives) return;
    for (TCustomFolder& c : CustomFolders) {
      const TFile* e = Files->Get(c.FileIndex);
      if (!e) continue;
      const int32_t d = e->FileInfo.aDriveNumber;
      // AttachCustomFolder may have moved the entry to a partition of this drive, so entries on
      // its sub-drives are refilled too.
      if (d == ADriveNumber || Drives->IsParentDriveForSubDrive(ADriveNumber, d)) RefillCustomFolder(c);
    }
  } catch (const std::exception&) {
  }
}

// Undoes the move to a partition made in AttachCustomFolder, so that the shortcut outlives the
// partition. For a drive that is not a sub-drive nothing changes.
void TFolders::MoveCustomFoldersToParent(int32_t ADriveNumber) {
  if (!Drives || !Files || !Drives->IsSubDrive(ADriveNumber)) return;
  const int32_t parent = Drives->GetParentDriveForSubDrive(ADriveNumber);
  if (Drives->IsWrongNumber(parent)) return;
  for (const TCustomFolder& c : CustomFolders)
    if (PFile e = Files->Get(c.FileIndex))
      if (e->FileInfo.aDriveNumber == ADriveNumber) e->FileInfo.aDriveNumber = parent;
}

TTreeItemHandle TFolders::AddCustomFolders() {
  TTreeItemHandle group = nullptr;
  try {
    for (TCustomFolderType type : {cftDesktop, cftDocuments, cftDownloads, cftMusic, cftPictures, cftVideo}) {
      int32_t drive = -1;
      const std::string path = SpecialFolderPath(type, drive);
      if (path.empty()) continue;
      // The group is made with the first folder that has a path, so no empty group appears when
      // none is available. The function then returns nullptr.
      if (!group) group = AddCustomFoldersRoot();
      // With no icon from the callback, -1 makes AddCustomFolder choose the standard folder icon.
      int32_t icon = -1;
      if (OnGetFolderIcon) icon = OnGetFolderIcon(path);
      AddCustomFolder(group, path, type, drive, CustomFolderCaption(type), icon);
    }
  } catch (const std::exception&) {
  }
  return group;
}

// Makes new nodes for the stored custom folders and overwrites their item and file number. The old
// nodes have to be gone first, since AddParent does not look for an existing one and the folder
// would be shown twice.
void TFolders::UpdateCustomFolders(TTreeItemHandle ParentItem, int32_t DriveNumber) {
  try {
    for (TCustomFolder& c : CustomFolders) AddCustomFolderNode(ParentItem, c, DriveNumber);
  } catch (const std::exception&) {
  }
}

// Counts by path, so a custom folder that has no node at the moment is included.
int32_t TFolders::CustomFoldersInDrive(int32_t ADriveNumber) const {
  int32_t n = 0;
  if (!Drives) return 0;
  for (const TCustomFolder& c : CustomFolders)
    if (Drives->GetNumberByPath(c.Path) == ADriveNumber) ++n;
  return n;
}

// The caption lives in three places, the record, the tree item and the file entry, and all three
// are changed. The path must match exactly as stored.
void TFolders::RenameCustomFolder(const std::string& APath, const std::string& ACaption) {
  for (TCustomFolder& c : CustomFolders) {
    if (c.Path != APath) continue;
    c.Caption = ACaption;
    if (c.Item && FolderTreeView) FolderTreeView->SetText(c.Item, ACaption);
    if (PFile e = Files ? Files->Get(c.FileIndex) : nullptr) e->FileInfo.strName = ACaption;
  }
}

void TFolders::UpdateLanguage() {
  try {
    TTreeItemHandle parent = nullptr;
    for (const TCustomFolder& c : std::vector<TCustomFolder>(CustomFolders)) {
      // Folders of the plain type have no translated caption and keep the one they have.
      if (c.FolderType == cftFolder) continue;
      int32_t drive = -1;
      const std::string path = SpecialFolderPath(c.FolderType, drive);
      // When the system gives no path, the empty text matches no folder that AddCustomFolder
      // stored, and nothing is renamed.
      RenameCustomFolder(path, CustomFolderCaption(c.FolderType));
      if (c.Item && FolderTreeView) parent = FolderTreeView->ParentItem(c.Item);
    }
    // Sorted once after the renaming and not for each folder.
    if (parent && FolderTreeView) FolderTreeView->AlphaSort(parent);
    if (!FolderTreeView || !Files) return;
    for (const TFolder& node : List) {
      const TFile* f = Files->Get(node.Id);
      if (!f || !node.Item) continue;
      std::string text;
      switch (f->FileInfo.FirstCluster) {
        case FC_SYSTEM_DATA: text = "$\u00A0" + LanguageText(e_General, 19); break;
        case FC_LOST_AND_FOUND: text = LanguageText(e_General, 17); break;
        case FC_DEEP_ANALYSE: text = LanguageText(e_General, 18); break;
        default:
          // The name comes from the file entry, so it is in the new language only after
          // TFiles::UpdateLanguage has run. Ordinary folders keep their text.
          if (f->ParentCluster == FC_LOST_AND_FOUND) text = f->FileInfo.strName;
          else continue;
      }
      FolderTreeView->SetText(node.Item, text);
      // The new caption can belong at another place among its siblings.
      if (TTreeItemHandle p = FolderTreeView->ParentItem(node.Item)) FolderTreeView->AlphaSort(p);
    }
  } catch (const std::exception&) {
  }
}

// ---------------------------------------------------------------------------
// Analysing a drive from its node, replacing and renaming a drive's node

bool TFolders::AnalyseNode(TTreeItemHandle Item, bool CanShowProgress) {
  try {
    const TFile* e = EntryOf(Item);
    if (!e || !Drives || !General) return false;
    // The number is copied because the analysis changes the file list, and e is not used after it.
    const int32_t drive = e->FileInfo.aDriveNumber;
    if (Drives->IsWrongNumber(drive) || Drives->NeedsFullDiskAccess(drive)) return false;
    // The progress display starts the analysis when it is wanted, available and not already
    // showing. Otherwise the analysis is run directly.
    const auto analyse = [&] {
      if (CanShowProgress && OnShowAnalyseProgress &&
          !(OnGetIsAnalyseProgressShowing && OnGetIsAnalyseProgressShowing()))
        OnShowAnalyseProgress(drive);
      else
        General->AnalyseSystem(drive);
    };
    bool custom = false;
    for (const TCustomFolder& c : CustomFolders)
      if (c.Item == Item) custom = true;
    if (custom) {
      analyse();
      // The whole drive was analysed, so its root is filled. That also attaches and refills the
      // custom folder that was chosen.
      if (TTreeItemHandle root = GetDriveRootItem(drive)) FillDriveNodes(root);
      return true;
    }
    // An ordinary node is analysed from here only in full analysis. Otherwise false comes back and
    // the node is left as it was.
    if (!IsFullAnalyse()) return false;
    // The node is closed and its placeholder removed before the run, and FillDriveNodes then puts
    // in the folders found.
    FolderTreeView->Collapse(Item);
    DeleteNil(Item);
    analyse();
    FillDriveNodes(Item);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// Gives a drive's root a new tree item, possibly under another parent, while its file entry and
// number stay. The new item gets the old number as its tag and a fresh placeholder. A drive
// without a root record gives nullptr.
TTreeItemHandle TFolders::UpdateParent(const std::string& ACaption, int32_t ADriveNumber, int32_t AImageIndex,
                                       TTreeItemHandle AParent) {
  try {
    if (!FolderTreeView || !Files) return nullptr;
    for (TFolder& node : List) {
      const TFile* f = Files->Get(node.Id);
      if (!f || f->FileInfo.aDriveNumber != ADriveNumber || !TFiles::IsRootDir(f->FileInfo)) continue;
      if (node.Item) {
        if (OnBeforeItemDeleted) OnBeforeItemDeleted(node.Item);
        FolderTreeView->Delete(node.Item);
      }
      TTreeItemHandle item = FolderTreeView->AddItem(AParent, ACaption);
      FolderTreeView->SetImageIndex(item, AImageIndex);
      FolderTreeView->SetTag(item, node.Id);
      node.Item = item;
      if (AParent) FolderTreeView->AlphaSort(AParent);
      AddNil(item);
      return item;
    }
  } catch (const std::exception&) {
  }
  return nullptr;
}

// Changes the root entry's name and the node's text together, so that list and tree agree. The
// first root record of the drive ends the search.
void TFolders::ChangeDriveCaption(int32_t ADriveNumber, const std::string& ANewName) {
  try {
    if (!Files) return;
    for (TFolder& node : List) {
      PFile f = Files->Get(node.Id);
      if (!f || f->FileInfo.aDriveNumber != ADriveNumber || !TFiles::IsRootDir(f->FileInfo)) continue;
      f->FileInfo.strName = ANewName;
      if (node.Item && FolderTreeView) FolderTreeView->SetText(node.Item, ANewName);
      return;
    }
  } catch (const std::exception&) {
  }
}
