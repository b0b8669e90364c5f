/*
 * Turns found items and file numbers into what a list shows and a save works on. Sorting first
 * copies the keys of each tag from the global Files list into rows, orders the rows and then
 * writes the tags back in place. The tree of chosen files asks TParentFolders for each file's
 * ancestors, shares one node per folder while it grows, and is converted to nested lists at the
 * end. File data is read through the global Files, which is tested for null before use;
 * TParentFolders indexes it at construction, so build a new one after the folders change.
 */
#include "shell/uMasterResultList.h"

#include <QCollator>
#include <algorithm>
#include <deque>
#include <map>
#include <set>

#include "engine/e_uAllFS.h"
#include "engine/e_uFiles.h"
#include "engine/uFunctionsUser.h"
#include "kit/uLanguage.h"

// The search stops at the first item not below the number, so equality must still be tested: with
// items 3 and 7, asking for 5 lands on 7 and gives -1.
int32_t FindFoundItem(const TFoundItems& items, int32_t fileNumber) {
  auto it = std::lower_bound(items.begin(), items.end(), fileNumber,
                             [](const TFoundItem& item, int32_t n) { return item.FileNumber < n; });
  if (it == items.end() || it->FileNumber != fileNumber) return -1;
  return static_cast<int32_t>(it - items.begin());
}

std::string CarvedFileName(const std::string& word, int64_t counter, const std::string& oldName) {
  std::string digits = std::to_string(counter);
  // Counter 42 becomes "00042" and 123456 stays as it is. The size test also keeps the unsigned
  // subtraction from wrapping.
  if (digits.size() < 5) digits.insert(0, 5 - digits.size(), '0');
  const size_t dot = oldName.rfind('.');
  return word + " " + digits + (dot == std::string::npos ? std::string() : oldName.substr(dot));
}

namespace {

// The dataset kept 64 characters of a text key.
QString Key64(const QString& s) { return s.left(64); }

struct TSortRow {
  int32_t tag;
  QString name;  // the caption: the name, a blank for none
  QString text;  // the text key
  int64_t number = 0;
  double time = 0;
};

}  // namespace

void SortFoundTags(std::vector<int32_t>& tags, const TFoundItems& items, int sortIndex, int reverse,
                   bool allDeleted, const TSortTexts& texts) {
  if (tags.empty()) return;
  std::vector<TSortRow> rows;
  std::vector<int32_t> unknown;
  rows.reserve(tags.size());
  for (int32_t tag : tags) {
    // A tag is an index into items, not a file number, so it is range-checked before it leads to
    // the file.
    const TFile* f = (tag >= 0 && static_cast<size_t>(tag) < items.size() && Files)
                         ? Files->Get(items[static_cast<size_t>(tag)].FileNumber)
                         : nullptr;
    if (!f) {
      unknown.push_back(tag);
      continue;
    }
    TSortRow r;
    r.tag = tag;
    const TFileInfo& fi = f->FileInfo;
    r.name = Key64(fi.strName.empty() ? QString(" ") : QString::fromStdString(fi.strName));
    switch (sortIndex) {
      case 0: r.text = r.name; break;
      case 1: r.text = Key64(texts.TypeOf ? texts.TypeOf(fi.strName) : QString()); break;
      case 2: r.number = fi.aSize; break;
      // With allDeleted every row gets the same status text, so the name alone decides the order.
      case 3: r.text = Key64(texts.StatusOf ? texts.StatusOf(allDeleted || fi.blnDeleted) : QString()); break;
      case 4: r.time = fi.TimeStamp.dtModified; break;
      case 5: r.time = fi.TimeStamp.dtCreated; break;
      default: r.number = tag; break;
    }
    rows.push_back(std::move(r));
  }
  // Names as a person reads them: "img2" before "IMG10", whatever the case.
  QCollator collator;
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  collator.setNumericMode(true);
  auto text = [&](const QString& a, const QString& b) { return collator.compare(a, b); };
  auto compare = [&](const TSortRow& a, const TSortRow& b) -> int {
    int c = 0;
    switch (sortIndex) {
      case 0:
      // Name and type return without the name fallback; files of equal type keep their incoming
      // order through the stable sort.
      case 1: return text(a.text, b.text);
      case 2: c = a.number < b.number ? -1 : a.number > b.number ? 1 : 0; break;
      case 3: c = text(a.text, b.text); break;
      case 4:
      case 5: c = a.time < b.time ? -1 : a.time > b.time ? 1 : 0; break;
      default: return a.number < b.number ? -1 : a.number > b.number ? 1 : 0;
    }
    return c != 0 ? c : text(a.name, b.name);
  };
  // Found order ignores reverse, since sortIndex is -1 there.
  const bool descending = reverse < 0 && sortIndex >= 0;
  std::stable_sort(rows.begin(), rows.end(), [&](const TSortRow& a, const TSortRow& b) {
    const int c = compare(a, b);
    // Descending turns the comparison round instead of reversing the finished rows, so equal rows
    // keep their incoming order both ways. Both tests are strict, as the sort requires.
    return descending ? c > 0 : c < 0;
  });
  // Each tag went into either rows or unknown, so the two loops together refill tags exactly.
  size_t i = 0;
  for (const TSortRow& r : rows) tags[i++] = r.tag;
  for (int32_t t : unknown) tags[i++] = t;
}

namespace {
QString StatusText(bool deleted) { return TextOf("e_Files", deleted ? 1 : 0); }
QString TypeText(const std::string& name) { return QString::fromStdString(GetFileTypeDescription(name)); }
}  // namespace

QString FoundFileText(int32_t fileNumber, int column, bool allDeleted) {
  const TFile* f = Files ? Files->Get(fileNumber) : nullptr;
  if (!f) return {};
  const TFileInfo& fi = f->FileInfo;
  switch (column) {
    case 0: return QString::fromStdString(fi.strName);
    case 1: return TypeText(fi.strName);
    case 2: return QString::fromStdString(Files->GetSizeInKB(fileNumber));
    case 3:
      if (fi.blnFolder) return {};
      // A file a read or save found bytes of that could not be read.
      if (fi.DamagedBytes > 0) return StatusText(allDeleted || fi.blnDeleted) + ", " + TextOf("e_Files", 2);
      return StatusText(allDeleted || fi.blnDeleted);
    // Nothing for an unset time.
    case 4: return QString::fromStdString(DateTimeToText(kDateTimeFormatC, fi.TimeStamp.dtModified));
    case 5: return QString::fromStdString(DateTimeToText(kDateTimeFormatC, fi.TimeStamp.dtCreated));
    default: return {};
  }
}

// The sort uses the same helpers as the columns, but the damage note that column 3 appends is not
// part of the status key.
TSortTexts FoundFileSortTexts() { return {TypeText, StatusText}; }

TParentFolders::TParentFolders() {
  if (!Files) return;
  for (int32_t i = 0; i < Files->Count(); ++i) {
    const TFile& f = Files->List[static_cast<size_t>(i)];
    // Only ordinary folders can be parents here. Roots are left out, so they never appear in a
    // chain.
    if (!f.FileInfo.blnFolder || TFiles::IsRootDir(f.FileInfo) || Files->IsCustomFolder(i)) continue;
    folders_.push_back({{f.FileInfo.aDriveNumber, f.FileInfo.FirstCluster}, i});
  }
  // Sorted by key, the lowest number first among equal keys.
  std::stable_sort(folders_.begin(), folders_.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
}

std::vector<int32_t> TParentFolders::Of(int32_t fileNumber) const {
  std::vector<int32_t> chain;
  if (!Files) return chain;
  // The file itself counts as seen, so a folder whose parent link leads back to it does not become
  // its own ancestor.
  std::set<int32_t> seen{fileNumber};
  const TFile* f = Files->Get(fileNumber);
  // A folder chain read from a damaged disk may loop; each folder is taken once.
  // No path that can be written is deeper than this.
  constexpr size_t kMaxDepth = 1024;
  while (f && f->ParentCluster != FC_ROOT && chain.size() < kMaxDepth) {
    const std::pair<int32_t, int64_t> key{f->FileInfo.aDriveNumber, f->ParentCluster};
    auto it = std::lower_bound(folders_.begin(), folders_.end(), key,
                               [](const auto& e, const auto& k) { return e.first < k; });
    // The walk ends at a parent that is not indexed or at a repeated folder. The ancestors found
    // so far are kept, so the file then hangs below the outermost folder that could be reached.
    if (it == folders_.end() || it->first != key || !seen.insert(it->second).second) break;
    chain.push_back(it->second);
    f = Files->Get(it->second);
  }
  // The walk collected the nearest folder first; the tree is built from the outermost one down.
  std::reverse(chain.begin(), chain.end());
  return chain;
}

namespace {
bool IsDeleted(int32_t n, bool allDeleted) {
  const TFile* f = Files ? Files->Get(n) : nullptr;
  // A number without a file counts as deleted only when allDeleted is set.
  return allDeleted || (f && f->FileInfo.blnDeleted);
}
}  // namespace

TRecoveryFiles BuildRecoveryList(const std::vector<int32_t>& fileNumbers, bool allDeleted) {
  TRecoveryFiles out;
  out.reserve(fileNumbers.size());
  for (int32_t n : fileNumbers) out.push_back({n, IsDeleted(n, allDeleted), {}});
  return out;
}

namespace {
// The tree while it grows: nodes never move, so a folder's node is found
// again by number through its parent's index.
struct TNode {
  int32_t number = -1;
  bool deleted = false;
  std::vector<TNode*> children;
  // Finds folder nodes only; children holds files and folders together in order of first use.
  std::map<int32_t, TNode*> folders;
};

// Copies depth first. The recursion fills only the new entry's own Children and never grows out,
// so the reference to that entry stays valid.
void Convert(const TNode& node, TRecoveryFiles& out) {
  out.reserve(node.children.size());
  for (const TNode* c : node.children) {
    out.push_back({c->number, c->deleted, {}});
    Convert(*c, out.back().Children);
  }
}
}  // namespace

TRecoveryFiles BuildRecoveryTree(const std::vector<int32_t>& fileNumbers, bool allDeleted,
                                 const std::function<bool(size_t done, size_t total)>& progress) {
  TRecoveryFiles out;
  const TParentFolders parents;
  // A deque keeps its elements in place when it grows at the end; the child and folder pointers
  // rely on that.
  std::deque<TNode> nodes;
  TNode root;
  size_t done = 0;
  for (int32_t n : fileNumbers) {
    ++done;
    // A wrong number adds no node but still counts as done, so progress reaches the full total.
    if (Files && !Files->IsWrongNumber(n)) {
      TNode* level = &root;
      for (int32_t folder : parents.Of(n)) {
        auto it = level->folders.find(folder);
        // The first file below a folder creates its node and later files reuse it: two files in
        // A/B give one A, one B and two leaves.
        if (it == level->folders.end()) {
          nodes.push_back({folder, IsDeleted(folder, allDeleted), {}, {}});
          level->children.push_back(&nodes.back());
          it = level->folders.emplace(folder, &nodes.back()).first;
        }
        level = it->second;
      }
      nodes.push_back({n, IsDeleted(n, allDeleted), {}, {}});
      level->children.push_back(&nodes.back());
    }
    if (progress && !progress(done, fileNumbers.size())) break;
  }
  // This also runs after a stop, so the files handled up to then are returned.
  Convert(root, out);
  return out;
}
