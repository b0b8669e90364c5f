// qm-scan [--full [--places]] [--find] [--hash] [--save DIR] [--raid LEVEL:ORDER:UNIT[:GROUP]]
//         [--save-analysis FILE] [--load-analysis FILE] [--targets LIST] IMAGE...
// A developer's harness over the engine's main road: each image becomes a
// drive as the program adds an image file, every drive of it is analysed,
// and one line per found file (not folder) is printed:
//   STATE<TAB>SIZE<TAB>SHA256<TAB>PATH
// STATE L existing, D deleted, C carved, followed by ! when bytes of the file
// could not be read (known once it is hashed or saved; the count goes to
// stderr); a deleted file whose data its volume no longer maps is listed
// with its size, no hash and no save, its reason on stderr; SHA256 of the bytes GetFileData returns for the whole file ("-"
// without --hash); control bytes of PATH are written as \xNN. --save writes
// every found file through TGeneral::Recovery into DIR, its folders made
// once each; a file saved under another name than its listed path (a name
// the target refuses or, on a FAT, exFAT or NTFS target, one Windows would
// not open, repaired by the engine's TargetFileName; a clash; a file that
// is not whole and carries the .partial mark; a folder too deep for
// PATH_MAX) is named on stderr, and so is the cause of a failed save.
// After a save fails on a read-only target (or over a quota) no more are
// tried, and each file left unsaved is named ("not saved: PATH"); on a full
// target only the files that fit what is left are tried. The
// summary goes to stderr. Exit status: 0 when every file came whole, 1 when
// nothing could be analysed (a --raid set without a file system, too; an
// image on which a run without --full recognised nothing and refused
// nothing with a reason, which is status 5; a --find that met no volume on
// any image), the
// run stopped on an error it names, or an IMAGE is no image (a folder, a pipe, a character device), 3 when a save failed, 4 when files were damaged (saved
// marked .partial, with zeros for what could not be read), 5 when a virtual
// disk was read without a parent or extent it names, a RAID set with more
// members missing than its redundancy stands in for or with a member cut
// short or failing (the others' stand-in named), a volume group or pool
// with members missing, --raid-search chose
// among layouts its files could not tell apart (each file the tied layouts
// read differently is then marked ! and saved .partial, so status 4), or
// --load-analysis listed a drive whose image is missing.
// With --raid the images are the members of one RAID set in stripe order
// ("-" for a missing member), e.g. --raid 5:left-async:65536 a.img b.img - d.img
// (RAID 6's left-sync and left-async are md's: P and Q side by side); a set
// with more members missing than its level rebuilds is read in part (status 5),
// and so is one with a member shorter than the longest: each member holds
// as much as the longest, and what lies past a short one's end is rebuilt;
// the assembled disk's volumes are analysed; a set without one is named on
// stderr with its layout and ends the run with status 1 (with --full the
// whole set is searched first, and the status is 1 only when that finds
// nothing either). --find searches each image for
// lost partitions first and analyses every volume it meets (a lost one, one
// the table lists, the image's own at sector 0; their places go to stderr),
// or names the image on which it met none.
// --places with --full sends the place of every sub-drive the partition
// search made to stderr (kept listings of --full runs stay as they are).
// --detect mounts all images together as the program mounts several files,
// so RAID sets and LVM2 volume groups are recognised from their metadata;
// each RAID disk this adds and each volume group goes to stderr, and the
// volumes of the RAID disks are analysed.
// --raid-search VENDOR|all [--orders] takes the images as members of a RAID
// set without metadata, in any order ("-" for a member that is gone), and
// searches the parameters the vendor table offers (every maker's with "all";
// --orders tries member orders too, and two members are always tried both
// ways; RAID 5 and 6 are tried with a member absent too, as a dead disk
// leaves them, and RAID 6 with two where the order is not searched or a "-"
// stands for each); each candidate it reports goes to stderr
// (recoverability, status, level, order, unit, members), the best one is
// added and its volumes analysed. A shown layout whose files read whole more
// often than the best scored one's is taken instead; a chosen layout whose
// photos do not read whole is not certain: it is named and its files are
// marked (!).
// --serial K=TEXT gives the K-th image (counted from 1) the serial number a
// physical disk would report, which firmware RAID names its members by;
// with it the composites are detected again once the serials are set.
// --save-analysis writes the analysis file after the scan (without thumbnail
// images); --load-analysis lists from an analysis file alone, without
// images and without reading a sector (the device-read count goes to stderr).
// --targets LIST chooses what the partition search of --full looks for
// (names joined by commas; "+vmfs" adds VMFS datastores to the default set,
// which leaves them out as the program does).
#include <fcntl.h>
#include <openssl/evp.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "containers/e_uHyperV.h"
#include "containers/e_uParallels.h"
#include "containers/e_uQemu.h"
#include "containers/e_uLVM.h"
#include "containers/e_uVM.h"
#include "containers/e_uVMware.h"
#include "containers/e_uVirtualBox.h"
#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "engine/e_uJpegCheck.h"
#include "engine/e_uServices.h"
#include "engine/uFunctions.h"
#include "engine/uFunctionsUser.h"
#include "filesystems/windows/fat/e_uFAT.h"
#include "output/uSaveAnalysisInfo.h"
#include "raid/e_uRaid.h"
#include "raid/intel_raid.h"
#include "raid/uRaidAutodetect.h"

namespace {

// Layouts left tied are read file by file up to these bounds; a file past
// them is not known to be read alike.
constexpr int32_t kTiedFiles = 100000;
constexpr int64_t kTiedBytes = int64_t{1} << 30;

struct TOptions {
  bool full = false, hash = false, find = false, detect = false, places = false;
  std::string saveDir;
  std::string raid;
  std::string raidSearch;
  bool orders = false;
  std::string saveAnalysis, loadAnalysis;
  std::vector<std::string> images;
  std::map<size_t, std::string> serials;  // image index from 0
  uint16_t targets = DefaultSearchTargets();
};

int Usage() {
  std::fprintf(stderr,
               "usage: qm-scan [--full [--places]] [--find] [--detect] [--hash] [--save DIR] [--raid LEVEL:ORDER:UNIT[:GROUP]]\n"
               "               [--raid-search VENDOR|all [--orders]] [--serial K=TEXT]\n"
               "               [--save-analysis FILE] [--load-analysis FILE] [--targets LIST] IMAGE...\n"
               "  --targets: what a full analysis looks for, names joined by commas (fat, exfat, ntfs,\n"
               "  refs, apfs, hfs, ext, xfs, btrfs, reiserfs, zfs, ufs, vmfs, recorder, signatures),\n"
               "  'default' for the program's own choice, '+NAME' to add one to it\n");
  return 2;
}

std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> out(1);
  for (char c : s) {
    if (c == sep) out.emplace_back();
    else out.back() += c;
  }
  return out;
}

// A search-target list: "default", names joined by commas, or "+name,..."
// added to the default set. False for a name it does not know.
bool ParseTargets(const std::string& text, uint16_t& out) {
  static const char* const names[] = {"fat", "exfat", "ntfs", "refs", "apfs", "hfs", "ext", "xfs",
                                      "btrfs", "reiserfs", "zfs", "ufs", "vmfs", "recorder", "signatures"};
  uint16_t set = 0;
  for (std::string name : Split(text, ',')) {
    if (name == "default") {
      set |= DefaultSearchTargets();
      continue;
    }
    if (!name.empty() && name[0] == '+') {
      set |= DefaultSearchTargets();
      name.erase(0, 1);
    }
    const auto it = std::find(std::begin(names), std::end(names), name);
    if (it == std::end(names)) return false;
    set |= static_cast<uint16_t>(1u << (it - std::begin(names)));
  }
  out = set;
  return true;
}

const std::map<std::string, TRaidType>& LevelNames() {
  static const std::map<std::string, TRaidType> levels = {
      {"0", rt0},     {"1", rt1},     {"1e", rt1e}, {"4", rt4},   {"5", rt5},
      {"5e", rt5e},   {"5ee", rt5ee}, {"6", rt6},   {"01", rt01}, {"10", rt10}, {"jbod", rtJbod}};
  return levels;
}
const std::map<std::string, TRaidBlockOrder>& OrderNames() {
  static const std::map<std::string, TRaidBlockOrder> orders = {
      {"none", rboNone},
      {"near", rboNear},
      {"far", rboFar},
      {"interleaved", rboInterleaved},
      {"left-parity", rboLeftParity},
      {"right-parity", rboRightParity},
      {"left-sync", rboLeftSynchronous},
      {"left-async", rboLeftAsynchronous},
      {"right-sync", rboRightSynchronous},
      {"right-async", rboRightAsynchronous},
      {"hp", rboHP},
      {"left-sync-p-q", rboLeftSynchronousP_Q},
      {"left-async-p-q", rboLeftAsynchronousP_Q},
      {"left-sync-q-right", rboLeftSynchronous_QRight},
      {"left-async-q-right", rboLeftAsynchronous_QRight},
      {"right-sync-q-right", rboRightSynchronous_QRight},
      {"right-async-q-right", rboRightAsynchronous_QRight},
      {"p-left-q-right", rboPLeft_QRight}};
  return orders;
}
template <typename T>
std::string NameOf(const std::map<std::string, T>& names, T value) {
  for (const auto& [name, v] : names)
    if (v == value) return name;
  return "?" + std::to_string(static_cast<int>(value));
}

// A level as the stderr lines print it: the --raid names, and those of the
// levels only a set's own metadata gives (ZFS pools, nested and Unraid sets).
std::string LevelName(TRaidType t) {
  static const std::map<std::string, TRaidType> more = {{"50", rt50},         {"60", rt60},
                                                        {"raidz", rtRaidz},   {"raidz2", rtRaidz2},
                                                        {"raidz3", rtRaidz3}, {"unraid", rtUnraid},
                                                        {"unraid-dp", rtUnraidDP}};
  for (const auto& [name, v] : more)
    if (v == t) return name;
  return NameOf(LevelNames(), t);
}

// LEVEL:ORDER:UNIT[:GROUP] into a layout without members; false when a field
// is not one of the names below or the unit is not a positive number.
bool ParseRaid(const std::string& text, TRaidInfo& info) {
  const auto& levels = LevelNames();
  const auto& orders = OrderNames();
  const std::vector<std::string> f = Split(text, ':');
  if (f.size() < 3 || f.size() > 4) return false;
  const auto level = levels.find(f[0]);
  const auto order = orders.find(f[1]);
  if (level == levels.end() || order == orders.end()) return false;
  char* end = nullptr;
  const long unit = std::strtol(f[2].c_str(), &end, 10);
  if (f[2].empty() || *end || unit <= 0 || unit > (1L << 24)) return false;
  long group = 0;
  if (f.size() == 4) {
    group = std::strtol(f[3].c_str(), &end, 10);
    if (f[3].empty() || *end || group <= 0 || group > 64) return false;
  }
  TRaid::ClearInfo(info);
  info.RaidType = level->second;
  info.BlockOrder = order->second;
  // md's RAID 6 layouts keep P and Q side by side: its left-symmetric and
  // left-asymmetric are the P-Q orders, as its superblocks are read.
  if (info.RaidType == rt6 && info.BlockOrder == rboLeftSynchronous) info.BlockOrder = rboLeftSynchronousP_Q;
  if (info.RaidType == rt6 && info.BlockOrder == rboLeftAsynchronous) info.BlockOrder = rboLeftAsynchronousP_Q;
  info.BlockSize = static_cast<int32_t>(unit);
  info.DisksInGroup = static_cast<int32_t>(group);
  info.ByteOrder = rboStandard;
  return true;
}

// The members become drives and the set a RAID disk with the volumes found on
// it; returns the drives to analyse: the volumes, else (only a full analysis
// finds anything there) the disk itself. A set without a volume is said to
// be one, with the layout it was assembled by, and `empty` is set.
std::vector<int32_t> AddRaidSet(TRaidInfo info, const std::vector<std::string>& members, bool full, bool& empty,
                                bool& broken) {
  int64_t largest = 0;
  for (const std::string& path : members) {
    TRaidDisk disk;
    // A block device's size is its device's, not what stat gives.
    const int64_t size = path != "-" ? TDrives::MountFileSize(path) : -1;
    if (size > 0) {
      TDriveInfo d;
      d.Drive = path;
      d.Caption = path;
      d.SectorsCount = size / 512;
      d.DriveTypes.Include(dtMounted);
      disk.DriveNumber = Drives->Add(d);
      disk.Size = size;
      largest = std::max(largest, size);
    } else if (path != "-") {
      std::fprintf(stderr, "qm-scan: cannot open %s, taken as missing\n", path.c_str());
    }
    info.Disks.push_back(disk);
  }
  // Members without metadata have only their length: one shorter than the
  // others is a copy cut short (a disk that failed while it was copied),
  // not a set that ends where it ends. Every member, a missing one too,
  // holds as much as the longest; what lies past a short one's end is that
  // member's missing sectors, named here and read as the set reads
  // without it.
  for (TRaidDisk& disk : info.Disks) disk.Size = largest;
  for (const auto& [n, why] : TRaid::ShortMembers(info)) {
    std::fprintf(stderr, "qm-scan: %s\n", why.c_str());
    broken = true;
  }
  if (info.DisksInGroup == 0) info.DisksInGroup = static_cast<int32_t>(info.Disks.size());
  info.Status = TRaid::GetStatus(info);
  // More members missing than the level stands in for: what they held is
  // unreadable, and the run says the set was read in part.
  if (info.Status == rsBroken) {
    int missing = 0;
    for (const TRaidDisk& m : info.Disks) missing += TRaid::IsPresent(m) ? 0 : 1;
    std::fprintf(stderr, "qm-scan: %d of %zu members are missing: the set cannot be rebuilt, what they held is "
                 "unreadable\n", missing, info.Disks.size());
    broken = true;
  }
  TRaidFound found;
  found.Info = info;
  found.Drives = Raid->FindDrives(info, false);
  empty = std::none_of(found.Drives.begin(), found.Drives.end(),
                       [](const TDriveInfo& v) { return v.FileSystem != fsUnknown; });
  if (empty) {
    int missing = 0;
    for (const TRaidDisk& m : info.Disks) missing += TRaid::IsPresent(m) ? 0 : 1;
    std::fprintf(stderr,
                 "qm-scan: no file system found on the assembled set (level %s order %s unit %d group %d, %zu "
                 "members, %d missing)%s\n",
                 LevelName(info.RaidType).c_str(), NameOf(OrderNames(), info.BlockOrder).c_str(),
                 info.BlockSize, info.DisksInGroup, info.Disks.size(), missing,
                 full ? "; the whole set is searched" : "");
    if (!full) return {};
  }
  const int32_t disk = Raid->AddRaid(found);
  if (disk < 0) {
    std::fprintf(stderr, "qm-scan: the assembled set could not be added as a disk\n");
    return {};
  }
  std::vector<int32_t> out = Drives->Get(disk)->SubDrives;
  if (out.empty()) out.push_back(disk);
  return out;
}

const char* StatusWord(TRaidStatus s) {
  switch (s) {
    case rsGood: return "good";
    case rsRecoverable: return "recoverable";
    case rsBroken: return "broken";
    default: return "unknown";
  }
}

// A layout as the run names it: level, block order, unit and the members
// in stripe order, "-" for one absent.
std::string LayoutText(const TRaidInfo& r) {
  std::string s = "level " + LevelName(r.RaidType) + " order " + NameOf(OrderNames(), r.BlockOrder) + " unit " +
                  std::to_string(r.BlockSize) + " members";
  for (const TRaidDisk& m : r.Disks) {
    const PDriveInfo md = Drives->Get(m.DriveNumber);
    s += " " + (md ? std::filesystem::path(md->Drive).filename().string() : std::string("-"));
  }
  return s;
}

// The existing files a candidate's volumes list.
int64_t LiveFiles(TRaidFound& f) {
  int64_t live = 0;
  for (TDriveInfo& v : f.Drives) {
    if (v.FileSystem == fsUnknown) continue;
    TFileArray listed;
    AnalyseRunning = true;
    General->GetFiles(&v, listed, false, nullptr);
    for (const TFile& file : listed)
      if (!file.FileInfo.blnFolder && !file.FileInfo.blnDeleted) ++live;
  }
  return live;
}

// Two disks handed over are tried in both orders without --orders: which
// of two was the first is what a user least often knows, and the other
// order is one more pass. A stripe set of two read in the wrong order puts
// every other unit out of place, yet its file starts, read as a parity set
// with a member absent, may score best.
bool BothOrders(const TRaidDisks& disks) {
  return disks.size() == 2 && std::all_of(disks.begin(), disks.end(), [](const TRaidDisk& d) { return TRaid::IsPresent(d); });
}

// Other layouts read whole when the chosen one's files do not all parse:
// the best scores first, each layout once, no more than these, each (and
// the chosen one, to compare alike) on its first files up to these bounds.
constexpr size_t kRivalLayouts = 12;
constexpr int32_t kRivalFiles = 32;
constexpr int64_t kRivalBytes = int64_t{16} << 20;

// The score looks at two sectors of each file: a layout that puts the file
// starts right and the rest wrong (the members of a stripe set in the wrong
// order, read as parity sets with a member absent) may score highest. Read
// whole, files tell more: when the chosen layout's files do not all parse
// to their ends, a shown layout that reads more of them whole is taken
// instead. Returns the layout to keep; `have` is what the chosen one read.
TRaidFound* PreferSoundLayout(std::vector<TRaidFound>& shown, TRaidFound* chosen, const TRaidContent& have) {
  if (have.Checked <= have.Sound) return chosen;
  std::vector<TRaidFound*> rivals;
  for (TRaidFound& f : shown) rivals.push_back(&f);
  std::stable_sort(rivals.begin(), rivals.end(),
                   [](const TRaidFound* a, const TRaidFound* b) { return a->Recoverability > b->Recoverability; });
  std::set<std::string> seen{LayoutText(chosen->Info)};
  TRaidFound* better = chosen;
  int32_t sound = have.Sound;
  size_t tried = 0;
  for (TRaidFound* f : rivals) {
    if (tried >= kRivalLayouts) break;
    if (!seen.insert(LayoutText(f->Info)).second) continue;
    ++tried;
    AnalyseRunning = true;
    TRaidFound copy = *f;
    const TRaidContent c = Raid->CheckContent(copy, kRivalFiles, kRivalBytes);
    if (c.Sound > sound) {
      better = f;
      sound = c.Sound;
    }
  }
  if (better != chosen)
    std::fprintf(stderr,
                 "qm-scan: read whole, %d of %d files checked are sound under the best scored layout (%s); %s "
                 "reads %d sound: it is taken instead\n",
                 have.Sound, have.Checked, LayoutText(chosen->Info).c_str(), LayoutText(better->Info).c_str(), sound);
  return better;
}

// A layout whose photos do not read whole reads other places' bytes under
// their names, however well their starts scored: it is not certain, and
// none of its files may be listed whole. True when that is so, said with
// the layout named (and, when only the given order was tried, that others
// may be).
bool PhotosBreakLayout(TRaidFound& chosen, bool ordersTried) {
  AnalyseRunning = true;
  TRaidFound check = chosen;
  const TRaidContent c = Raid->CheckContent(check, kTiedFiles, kTiedBytes);
  if (c.NotWhole <= 0) return false;
  std::fprintf(stderr,
               "qm-scan: %d photos do not read whole under the chosen layout (%s): the choice is not certain, its "
               "files are not listed whole%s\n",
               c.NotWhole, LayoutText(chosen.Info).c_str(),
               ordersTried ? "" : "; the members were taken in the order given (--orders tries the others)");
  return true;
}

// The members become drives; the vendor rows (completed so that they yield
// candidates) are searched over them; every reported candidate goes to
// stderr and the best shown one is added. Returns the drives to analyse.
// When the choice is uncertain, `agreed` holds the keys (TRaid::FileKey) of
// the files every tied layout reads alike; any other file of the chosen
// layout may hold another layout's bytes.
std::vector<int32_t> SearchRaidSet(const std::string& vendor, bool orders, const std::vector<std::string>& members,
                                   bool& uncertain, std::set<std::string>& agreed, bool& cut) {
  TRaidDisks disks;
  for (const std::string& path : members) {
    // "-": a member that is gone, its place kept as with --raid.
    if (path == "-") {
      disks.push_back({false, -1, 0, 0});
      continue;
    }
    const int64_t size = TDrives::MountFileSize(path);
    if (size <= 0) {
      std::fprintf(stderr, "qm-scan: cannot open %s\n", path.c_str());
      continue;
    }
    TDriveInfo d;
    d.Drive = path;
    d.Caption = path;
    d.SectorsCount = size / 512;
    d.DriveTypes.Include(dtMounted);
    disks.push_back({false, Drives->Add(d), 0, 0});
  }
  TRaidVendorInfos vendors;
  TRaidAutodetect::FillVendors(vendors);
  TRaidVendorTypes rows;
  for (TRaidVendorInfo& v : vendors) {
    std::string name = TRaidAutodetect::GetName(v.Manufacturer);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (vendor != "all" && name != vendor) continue;
    for (TRaidVendorType& row : v.Raids) {
      TRaid::CompleteVendorRow(row);
      rows.push_back(row);
    }
  }
  if (rows.empty()) {
    std::fprintf(stderr, "qm-scan: no vendor rows for %s\n", vendor.c_str());
    return {};
  }
  TRaidsFound shown;
  AnalyseRunning = true;
  const size_t notesBefore = Drives->OpenNotes.size();
  Raid->FindRaids(rows, disks, 0, orders || BothOrders(disks), [&](const TRaidsFound& found) {
    for (const TRaidFound& f : found) {
      const TRaidInfo& r = f.Info;
      std::fprintf(stderr, "qm-scan: candidate %.3f files %d %s level %s order %s unit %d sector %d%s members",
                   f.Recoverability, f.FilesFound, StatusWord(r.Status), LevelName(r.RaidType).c_str(),
                   NameOf(OrderNames(), r.BlockOrder).c_str(), r.BlockSize, r.BytesPerSector,
                   f.CanShow ? "" : " hidden");
      for (const TRaidDisk& m : r.Disks) {
        const PDriveInfo md = Drives->Get(m.DriveNumber);
        std::fprintf(stderr, " %s", md ? std::filesystem::path(md->Drive).filename().c_str() : "-");
      }
      std::fprintf(stderr, "\n");
      if (f.CanShow) shown.push_back(f);
    }
  }, nullptr);
  if (shown.empty()) {
    std::fprintf(stderr, "qm-scan: no RAID layout found\n");
    return {};
  }
  // The score looks at file starts only: a layout that garbles a folder past
  // its first cluster shows the few files before it read right and scores as
  // well as the true one. Between the best scores the layout whose volumes
  // list the most existing files wins.
  double top = 0;
  for (const TRaidFound& f : shown) top = std::max(top, f.Recoverability);
  TRaidFound* chosen = nullptr;
  int64_t chosenLive = -1;
  std::vector<int64_t> lives;
  for (TRaidFound& f : shown) {
    if (f.Recoverability < top) continue;
    const int64_t live = LiveFiles(f);
    lives.push_back(live);
    if (live > chosenLive) {
      chosen = &f;
      chosenLive = live;
    }
  }
  // Layouts that score alike and list as many files are told apart by what
  // their files hold read whole: the one whose files parse to their ends
  // wins. Those left tied are the same choice only when they yield the same
  // bytes; otherwise the choice is said to be uncertain, never shown as the
  // one answer.
  std::vector<TRaidFound*> tied;
  {
    size_t k = 0;
    for (TRaidFound& f : shown)
      if (f.Recoverability >= top && lives[k++] == chosenLive) tied.push_back(&f);
  }
  if (tied.size() > 1) {
    // Among those, one that reads every file beats one missing some bytes.
    std::vector<TRaidContent> contents;
    int32_t sound = -1;
    for (TRaidFound* f : tied) {
      AnalyseRunning = true;
      contents.push_back(Raid->CheckContent(*f));
      sound = std::max(sound, contents.back().Sound);
    }
    int32_t unreadable = INT32_MAX;
    for (const TRaidContent& c : contents)
      if (c.Sound == sound) unreadable = std::min(unreadable, c.Unreadable);
    std::vector<size_t> best;
    for (size_t k = 0; k < tied.size(); ++k)
      if (contents[k].Sound == sound && contents[k].Unreadable == unreadable) best.push_back(k);
    chosen = tied[best.front()];
    // Alike only when files were read and every byte read agrees.
    bool same = true;
    for (size_t k : best)
      same = same && contents[k].Read > 0 && contents[k].Digest == contents[best.front()].Digest;
    std::fprintf(stderr,
                 "qm-scan: %zu layouts tie at %.3f with %lld files each; read whole, %zu of them hold %d sound "
                 "files\n",
                 tied.size(), top, static_cast<long long>(chosenLive), best.size(), sound);
    uncertain = best.size() > 1 && !same;
    if (uncertain) {
      std::fprintf(stderr, "qm-scan: %zu layouts are not told apart by their files: the choice is not certain\n",
                   best.size());
      // Both readings are at hand: a file they read alike is what the set
      // holds whichever layout is true; every other one (read differently,
      // or past what was read) is not whole.
      std::vector<TRaidContent> whole;
      for (size_t k : best) {
        AnalyseRunning = true;
        whole.push_back(Raid->CheckContent(*tied[k], kTiedFiles, kTiedBytes));
      }
      // Plain names, not a structured binding: clang 14 lets no lambda
      // capture one.
      for (const auto& entry : whole.front().Files) {
        const auto& key = entry.first;
        const auto& sum = entry.second;
        const bool alike = std::all_of(whole.begin(), whole.end(), [&](const TRaidContent& c) {
          const auto it = c.Files.find(key);
          return it != c.Files.end() && it->second == sum;
        });
        if (alike) agreed.insert(key);
      }
    }
  }
  {
    AnalyseRunning = true;
    TRaidFound check = *chosen;
    TRaidFound* taken = PreferSoundLayout(shown, chosen, Raid->CheckContent(check, kRivalFiles, kRivalBytes));
    if (taken != chosen) {
      // A layout that reads more files whole than every tied one is no tie.
      chosen = taken;
      chosenLive = LiveFiles(*chosen);
      uncertain = false;
      agreed.clear();
    }
  }
  if (!uncertain && PhotosBreakLayout(*chosen, orders || BothOrders(disks))) {
    uncertain = true;
    agreed.clear();
  }
  // What the volumes of candidate layouts told while they were read belongs
  // to no drive: the chosen layout's volumes tell it again once added.
  if (Drives->OpenNotes.size() > notesBefore)
    Drives->OpenNotes.erase(std::remove_if(Drives->OpenNotes.begin() + static_cast<std::ptrdiff_t>(notesBefore),
                                           Drives->OpenNotes.end(),
                                           [](const TDrives::TOpenNote& n) { return n.Drive.empty(); }),
                            Drives->OpenNotes.end());
  const TRaidFound best = *chosen;
  std::fprintf(stderr, "qm-scan: chosen %.3f live %lld %s\n", best.Recoverability, static_cast<long long>(chosenLive),
               LayoutText(best.Info).c_str());
  // The layout chosen reads the set without a member: said as a set found
  // with one missing is, since what the set holds then rests on its parity.
  int missing = 0;
  for (const TRaidDisk& m : best.Info.Disks) missing += TRaid::IsPresent(m) ? 0 : 1;
  if (missing > 0)
    std::fprintf(stderr, "qm-scan: %d of %zu members are missing%s\n", missing, best.Info.Disks.size(),
                 TRaid::GetStatus(best.Info) == rsBroken ? ": the set cannot be rebuilt, what they held is unreadable" : "");
  for (const auto& [n, why] : TRaid::ShortMembers(best.Info)) {
    std::fprintf(stderr, "qm-scan: %s\n", why.c_str());
    cut = true;
  }
  const int32_t disk = Raid->AddRaids({best});
  if (disk < 0) return {};
  std::vector<int32_t> out = Drives->Get(disk)->SubDrives;
  if (out.empty()) out.push_back(disk);
  return out;
}

std::string Printable(const std::string& name);

// Intel firmware metadata names a set's members by the serial numbers of
// their disks, which an image file does not carry: without --serial the set
// is found with no member, and nothing is listed. The images that hold the
// metadata and have no serial are named, with the serials the metadata
// lists and how to give them.
void NoteIntelWithoutSerials(const std::vector<std::string>& images, int32_t before) {
  std::vector<std::string> holders;
  std::set<std::string> wanted;
  std::vector<uint8_t> tail;
  for (size_t k = 0; k < images.size(); ++k) {
    const std::string path = std::filesystem::absolute(images[k]).lexically_normal().string();
    for (int32_t n = before; n < Drives->Count(); ++n) {
      const PDriveInfo d = Drives->Get(n);
      if (d->IsSubDrive || (d->Drive != images[k] && d->Drive != path) || !d->Serial.empty()) continue;
      const int32_t bps = Drives->GetBytesPerSector(d);
      if (bps <= 0 || d->SectorsCount < imsm::kTailSectors) continue;
      tail.assign(static_cast<size_t>(imsm::kTailSectors * bps), 0);
      if (General->ReadSectors(d, d->SectorsCount - imsm::kTailSectors, imsm::kTailSectors, tail.data()) <= 0)
        continue;
      imsm::TRaid raid;
      if (!imsm::Decode(imsm::ImageOf(tail, bps), bps, raid)) continue;
      holders.push_back(std::filesystem::path(images[k]).filename().string() + " (" + std::to_string(k + 1) + ")");
      for (const imsm::TDisk& disk : raid.Disks)
        if (!disk.Serial.empty()) wanted.insert(Printable(disk.Serial));
      break;
    }
  }
  if (holders.empty()) return;
  std::string on, serials;
  for (const std::string& h : holders) on += (on.empty() ? "" : ", ") + h;
  for (const std::string& w : wanted) serials += (serials.empty() ? "" : ", ") + w;
  std::fprintf(stderr,
               "qm-scan: Intel RAID metadata found on %s: its members are named by disk serial numbers%s%s%s; "
               "give them with --serial K=TEXT\n",
               Printable(on).c_str(), serials.empty() ? "" : " (the metadata names ", serials.c_str(),
               serials.empty() ? "" : ")");
}

// Looks for composites among the drives the images became (from `before`)
// as the program does after a mount, prints what it added when verbose and
// returns the drives to analyse: the volumes of every RAID disk it added (the
// disk itself when it has none).
std::vector<int32_t> DetectComposites(const std::vector<std::string>& images, int32_t before,
                                      const std::map<size_t, std::string>& serials, bool verbose) {
  // Images report no serial: they are given theirs first, as a device
  // reports its own before the program looks for sets.
  for (const auto& [k, text] : serials) {
    if (k >= images.size()) continue;
    const std::string path = std::filesystem::absolute(images[k]).lexically_normal().string();
    for (int32_t n = before; n < Drives->Count(); ++n) {
      const PDriveInfo d = Drives->Get(n);
      if (!d->IsSubDrive && (d->Drive == images[k] || d->Drive == path)) d->Serial = text;
    }
  }
  std::vector<int32_t> added;
  for (int32_t n = before; n < Drives->Count(); ++n) added.push_back(n);
  Drives->DetectComposites(added, false);
  NoteIntelWithoutSerials(images, before);
  std::vector<int32_t> out;
  for (int32_t n = before; n < Drives->Count(); ++n) {
    const PDriveInfo d = Drives->Get(n);
    if (d->ReceivedType != rtAutodetected) continue;
    if (d->DriveTypes.Has(dtLVM)) {
      // A logical volume is listed itself; its hidden sub-volumes (RAID
      // images and their metadata) only hold pieces of it.
      if (verbose) std::fprintf(stderr, "qm-scan: lvm volume %s sectors %lld%s\n", d->Caption.c_str(),
                   static_cast<long long>(d->SectorsCount), d->DriveTypes.Has(dtHidden) ? " hidden" : "");
      if (!d->DriveTypes.Has(dtHidden)) out.push_back(n);
      continue;
    }
    const std::vector<int32_t> subs = d->SubDrives.empty() ? d->Volumes : d->SubDrives;
    for (int32_t v : subs) out.push_back(v);
    if (subs.empty()) out.push_back(n);
    if (!verbose) continue;
    const TRaidInfo& r = d->RaidInfo;
    // XRaid and RAID-Z sets carry no maker's record: the kind of set stands
    // in for the vendor, the drive's name for a caption it lacks.
    std::string vendor = TRaidAutodetect::GetName(r.Manufacturer);
    if (vendor.empty()) vendor = d->DriveTypes.Has(dtXRaid) ? "xraid" : d->DriveTypes.Has(dtRaidZ) ? "zfs" : "-";
    std::string caption = !d->Caption.empty() ? d->Caption : !r.Name.empty() ? r.Name : d->Drive;
    if (caption.empty()) caption = "-";
    std::fprintf(stderr, "qm-scan: raid %s vendor %s level %s order %s unit %d group %d members",
                 caption.c_str(), vendor.c_str(),
                 LevelName(r.RaidType).c_str(), NameOf(OrderNames(), r.BlockOrder).c_str(),
                 r.BlockSize, r.DisksInGroup);
    for (const TRaidDisk& m : r.Disks) {
      const PDriveInfo md = Drives->Get(m.DriveNumber);
      // The member's file name alone: listings are kept across build trees.
      std::fprintf(stderr, " %s@%lld", md ? std::filesystem::path(md->Drive).filename().c_str() : "-",
                   static_cast<long long>(m.Offset));
    }
    std::fprintf(stderr, "\n");
  }
  if (LVM && verbose) {
    TLVM::TPhysicalVolumeHeaders headers;
    TLVM::TVolumeGroups groups;
    LVM->ReadVolumeGroups(*Drives, headers, -1, groups);
    for (const TLVM::TVolumeGroup& g : groups) {
      std::fprintf(stderr, "qm-scan: lvm2 group %s extent %lld\n", g.Name.c_str(), static_cast<long long>(g.ExtentSize));
      for (const TLVM::TPhysicalVolume& pv : g.PhysicalVolumes)
        std::fprintf(stderr, "qm-scan:   pv %s %s pe_start %lld pe_count %lld\n", pv.Name.c_str(), pv.ID.c_str(),
                     static_cast<long long>(pv.peStart), static_cast<long long>(pv.peCount));
      for (const TLVM::TLogicalVolume& lv : g.LogicalVolumes) {
        std::fprintf(stderr, "qm-scan:   lv %s segments", lv.Name.c_str());
        for (const TLVM::TLogicalVolumeSegment& s : lv.Segments)
          std::fprintf(stderr, " %s:%lld+%lld", s.SegmentTypeStr.c_str(), static_cast<long long>(s.StartExtent),
                       static_cast<long long>(s.ExtentCount));
        std::fprintf(stderr, "\n");
      }
    }
  }
  return out;
}

// An image file becomes a drive as the program adds one: its device string is
// its path; a disk image brings its partitions as volumes.
int32_t AddImage(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return -1;
  std::string file = path;
  // A virtual-machine disk is offered for mounting by the listing of its
  // folder, as the mount dialog does; the listing links its parent disks.
  std::error_code ec;
  const std::filesystem::path abs = std::filesystem::absolute(path, ec).lexically_normal();
  std::string ext = abs.extension().string();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  static const std::map<std::string, TVMType> machines = {
      {".vmdk", vtVMware},   {".vdi", vtVirtualBox}, {".vhd", vtHyperV}, {".vhdx", vtHyperV},
      {".avhdx", vtHyperV},  {".hds", vtParallels},  {".hdd", vtParallels}, {".qcow", vtQemu},
      {".qcow2", vtQemu},    {".cow", vtQemu},       {".qed", vtQemu}};
  const auto machine = machines.find(ext);
  if (!ec && machine != machines.end() && VM) {
    file = abs.string();
    VM->GetFiles(abs.parent_path().string(), machine->second);
  }
  const int32_t mounted = Drives->Mount(file, false);
  if (mounted >= 0) return mounted;
  // The same image named twice is one drive: its files are listed once.
  const std::string full = std::filesystem::absolute(file, ec).lexically_normal().string();
  for (int32_t i = 0; i < Drives->Count(); ++i)
    if (!ec && Drives->Get(i)->Drive == full) return i;
  TDriveInfo d;
  d.Drive = path;
  d.Caption = path;
  d.SectorsCount = st.st_size / 512;
  d.DriveTypes.Include(dtMounted);
  d.DriveTypes.Include(dtVolume);
  const int32_t n = Drives->Add(d);
  if (n >= 0) FAT->RecogniseVolume(Drives->Get(n));
  return n;
}

// The folders of a found entry up to the drive's root, outermost first, as
// indices into the list, found by first cluster.
std::vector<int64_t> FolderChain(const TFile& f, const std::map<std::pair<int32_t, int64_t>, int64_t>& folders) {
  std::vector<int64_t> chain;
  int64_t parent = f.ParentCluster;
  const int32_t drive = f.FileInfo.aDriveNumber;
  for (int depth = 0; depth < 512 && parent != FC_ROOT && parent != FC_UNSELECTED; ++depth) {
    auto it = folders.find({drive, parent});
    if (it == folders.end()) break;
    const TFile& dir = Files->List[static_cast<size_t>(it->second)];
    chain.insert(chain.begin(), it->second);
    if (dir.ParentCluster == parent) break;
    parent = dir.ParentCluster;
  }
  return chain;
}

std::vector<std::string> FolderPath(const TFile& f, const std::map<std::pair<int32_t, int64_t>, int64_t>& folders) {
  std::vector<std::string> parts;
  for (int64_t i : FolderChain(f, folders)) parts.push_back(Files->List[static_cast<size_t>(i)].FileInfo.strName);
  return parts;
}

// A name as one line of text: every byte the name rule refuses (a newline
// would split a listing line, an escape or a C1 control would reach the
// terminal, an overlong form would pass for '/') is written as \xNN; the
// rest passes as it is.
std::string Printable(const std::string& name) {
  static const char* hex = "0123456789abcdef";
  std::string s;
  s.reserve(name.size());
  for (size_t i = 0; i < name.size();) {
    const size_t n = NameCharLength(name, i);
    if (n > 0) {
      s.append(name, i, n);
      i += n;
      continue;
    }
    const unsigned char c = static_cast<unsigned char>(name[i++]);
    s += "\\x";
    s += hex[c >> 4];
    s += hex[c & 15];
  }
  return s;
}

// The saved copies of the found folders: each is made once, under the save
// folder, the first time a file inside it is saved, so that every file of
// one found folder lands in the same folder of the target.
class TSaveTree {
 public:
  explicit TSaveTree(std::string root) : root_(std::move(root)) {}
  // The folder for a file below the chain; empty (errno set) when one of
  // its folders could not be made.
  std::string Folder(const std::vector<int64_t>& chain) {
    if (!rootMade_) {
      if (!CreateFolder(root_)) return {};
      rootMade_ = true;
    }
    std::string at = root_;
    for (int64_t i : chain) {
      // A path may not pass PATH_MAX: folders deeper than that are not
      // nested further, their files land in the deepest one that fits
      // (numbered on a clash, named on stderr) rather than not at all.
      constexpr size_t kPathMax = 4095;
      // Every file name the save writes (numbered or marked) fits in 255.
      if (at.size() + 1 + SafeFileName(Files->List[static_cast<size_t>(i)].FileInfo.strName).size() + 1 + 255 > kPathMax)
        break;
      auto it = made_.find(i);
      if (it == made_.end()) {
        const std::string sub = MakeTargetFolder(at, Files->List[static_cast<size_t>(i)].FileInfo.strName);
        if (sub.empty()) return {};
        it = made_.emplace(i, sub).first;
      }
      at = it->second;
    }
    return at;
  }

 private:
  std::string root_;
  bool rootMade_ = false;
  std::map<int64_t, std::string> made_;
};

// Whether the disk or image a drive reads from opens; the first time one
// does not, the cause goes to stderr.
bool SourceReadable(int32_t drive) {
  static std::map<int32_t, bool> known;
  const auto it = known.find(drive);
  if (it != known.end()) return it->second;
  const PDriveInfo d = Drives->Get(drive);
  const std::string source = d ? General->DeviceMap.PathOf(d->Drive) : std::string();
  bool ok = true;
  if (!source.empty() && source[0] == '/') {
    const int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    ok = fd >= 0;
    if (ok) {
      ::close(fd);
    } else {
      std::fprintf(stderr, "qm-scan: %s cannot be read (%s): no file is saved from it\n", Printable(source).c_str(),
                   std::strerror(errno));
    }
  }
  known[drive] = ok;
  return ok;
}

bool Taken(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

std::string Join(const std::vector<std::string>& parts) {
  std::string s;
  for (const std::string& p : parts) s += (s.empty() ? "" : "/") + p;
  return s;
}

std::string HexDigest(EVP_MD_CTX* ctx) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx, md, &len);
  static const char* hex = "0123456789abcdef";
  std::string s;
  for (unsigned i = 0; i < len; ++i) {
    s += hex[md[i] >> 4];
    s += hex[md[i] & 15];
  }
  return s;
}

// SHA-256 of the whole file as GetFileData returns it, read in the pieces a
// save uses; the bytes that could not be read are noted on the file, and
// of those the ones read from a guessed place in guessed.
// The bytes of a photo a layout the user gave is judged by; a larger one is
// not held whole.
constexpr int64_t kMaxPhotoCheckBytes = 64LL << 20;

bool IsJpegName(const std::string& name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  std::string ext = name.substr(dot);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".jpg" || ext == ".jpeg" || ext == ".jpe";
}

// AKeep, when given, gets the file's bytes as read (left empty past
// kMaxPhotoCheckBytes).
std::string HashFile(TFile& f, int64_t& guessed, std::vector<uint8_t>* AKeep = nullptr) {
  guessed = 0;
  if (AKeep) AKeep->clear();
  const bool keep = AKeep && f.FileInfo.aSize <= kMaxPhotoCheckBytes;
  // A file whose disk or image cannot be opened is not read: the zeros the
  // reads answer have no hash of the file's.
  if (!SourceReadable(f.FileInfo.aDriveNumber)) return "-";
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  std::vector<uint8_t> data;
  int64_t done = 0, unread = 0;
  while (done < f.FileInfo.aSize) {
    data.clear();
    const int64_t piece = std::min<int64_t>(f.FileInfo.aSize - done, 0x20000);
    General->GetFileData(data, f, done, piece);
    const int64_t got = std::min<int64_t>(static_cast<int64_t>(data.size()), piece);
    if (got <= 0) break;
    unread += std::min(General->LastUnreadBytes, got);
    guessed += std::min(General->LastGuessedBytes, got);
    EVP_DigestUpdate(ctx, data.data(), static_cast<size_t>(got));
    if (keep) AKeep->insert(AKeep->end(), data.begin(), data.begin() + got);
    done += got;
  }
  f.FileInfo.DamagedBytes = unread + (f.FileInfo.aSize - done);
  std::string s = HexDigest(ctx);
  EVP_MD_CTX_free(ctx);
  return s;
}

}  // namespace

static int Run(int argc, char** argv) {
  TOptions opt;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--full") opt.full = true;
    else if (a == "--find") opt.find = true;
    else if (a == "--places") opt.places = true;
    else if (a == "--hash") opt.hash = true;
    else if (a == "--detect") opt.detect = true;
    else if (a == "--save" && i + 1 < argc) opt.saveDir = argv[++i];
    else if (a == "--raid" && i + 1 < argc) opt.raid = argv[++i];
    else if (a == "--raid-search" && i + 1 < argc) opt.raidSearch = argv[++i];
    else if (a == "--orders") opt.orders = true;
    else if (a == "--save-analysis" && i + 1 < argc) opt.saveAnalysis = argv[++i];
    else if (a == "--serial" && i + 1 < argc) {
      const std::string v = argv[++i];
      const size_t eq = v.find('=');
      char* end = nullptr;
      const long k = eq == std::string::npos ? 0 : std::strtol(v.c_str(), &end, 10);
      if (k < 1 || end != v.c_str() + eq) return Usage();
      opt.serials[size_t(k - 1)] = v.substr(eq + 1);
    }
    else if (a == "--load-analysis" && i + 1 < argc) opt.loadAnalysis = argv[++i];
    else if (a == "--targets" && i + 1 < argc) {
      if (!ParseTargets(argv[++i], opt.targets)) return Usage();
    }
    else if (a.rfind("--", 0) == 0) return Usage();
    else opt.images.push_back(a);
  }
  if (opt.images.empty() && opt.loadAnalysis.empty()) return Usage();
  // Only a disk image file or a block device holds sectors: a folder, a pipe
  // or a character device (/dev/null) would be "analysed" to nothing and
  // look like an empty disk.
  for (const std::string& image : opt.images) {
    struct stat st {};
    if (image == "-" || ::stat(image.c_str(), &st) != 0 || S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)) continue;
    const char* what = S_ISDIR(st.st_mode)    ? "a folder"
                       : S_ISFIFO(st.st_mode) ? "a pipe"
                       : S_ISCHR(st.st_mode)  ? "a character device"
                       : S_ISSOCK(st.st_mode) ? "a socket"
                                              : "not a file";
    std::fprintf(stderr, "qm-scan: %s is %s, not a disk image or a block device\n", Printable(image).c_str(), what);
    return 1;
  }
  // A target that takes no more (a file-size limit) fails the write, which a
  // save reports; it does not end the run.
  ::signal(SIGXFSZ, SIG_IGN);

  TEngineServices services;
  TDrives& drives = services.drives();
  TGeneral& general = services.general();
  TFiles& files = services.files();
  AnalyseSettings.FullAnalyse = opt.full;
  AnalyseSettings.SearchTargets = opt.targets;
  general.OnMessage = [](const std::string& text) { std::fprintf(stderr, "qm-scan: %s\n", text.c_str()); };
  drives.OnMessage = [](TDrivesMessage, const std::string& text) {
    std::fprintf(stderr, "qm-scan: %s\n", text.c_str());
  };

  const auto started = std::chrono::steady_clock::now();
  bool analysed = false;
  // A --raid set without a volume: the run has found nothing unless a full
  // analysis of the whole set does.
  bool raidEmpty = false, raidBroken = false;
  // A mirror's members each hold the whole volume: its layout has no order
  // or unit a photo that does not decode could cast doubt on.
  bool raidMirror = false;
  if (!opt.raid.empty()) {
    TRaidInfo info;
    if (!ParseRaid(opt.raid, info)) return Usage();
    raidMirror = info.RaidType == rt1;
    const std::vector<std::string> members = opt.images;
    opt.images.clear();
    for (int32_t n : AddRaidSet(info, members, opt.full, raidEmpty, raidBroken)) {
      AnalyseRunning = true;
      general.AnalyseSystem(n);
      analysed = true;
    }
  }
  // A layout chosen among candidates its files do not tell apart may read
  // them wrong: the run is incomplete, as a disk read without a part is.
  bool uncertain = false;
  std::set<std::string> agreed;
  std::set<int32_t> tiedVolumes;
  if (!opt.raidSearch.empty()) {
    const std::vector<std::string> members = opt.images;
    opt.images.clear();
    for (int32_t n : SearchRaidSet(opt.raidSearch, opt.orders, members, uncertain, agreed, raidBroken)) {
      AnalyseRunning = true;
      general.AnalyseSystem(n);
      analysed = true;
      if (uncertain) tiedVolumes.insert(n);
    }
  }
  // Every image is a drive before any is analysed: the devices of a volume
  // spread over several images find each other among them. The composites
  // (RAID sets, pools, volume groups) are then looked for as the program
  // does when it mounts files, with or without --detect, which only tells
  // what was found: the same images list the same files either way.
  const int32_t before = drives.Count();
  std::vector<int32_t> added;
  for (const std::string& image : opt.images) added.push_back(AddImage(image));
  if (!opt.images.empty()) {
    for (int32_t n : DetectComposites(opt.images, before, opt.serials, opt.detect)) {
      AnalyseRunning = true;
      general.AnalyseSystem(n);
      analysed = true;
    }
  }
  // A virtual disk says which parent each of its files was read over, and
  // which parent, extent or file was refused: a disk read without one of
  // them is incomplete, and the run says so in its exit status.
  bool incomplete = uncertain || raidBroken;
  for (const int32_t n : added) {
    const TDriveInfo* d = n >= 0 ? drives.Get(n) : nullptr;
    if (!d) continue;
    for (const TDrives::TOpenNote& note : drives.OpenNotes) {
      if (note.Source != TDrives::TNoteSource::Chain || note.Drive != d->Drive) continue;
      std::fprintf(stderr, "qm-scan: %s%s\n", note.Problem ? "disk incomplete: " : "", Printable(note.Text).c_str());
      incomplete = incomplete || note.Problem;
    }
  }
  // An image a composite reads as its member is listed through it; every
  // other image (a card beside the members of a set) is analysed itself.
  const std::vector<int32_t> members = drives.CompositeMembers();
  // An image holds a volume the run knows: its own, one in its table or one
  // a search placed, or it is a member of a set.
  auto recognisedOn = [&](int32_t n) {
    const TDriveInfo* d = n >= 0 ? drives.Get(n) : nullptr;
    if (!d) return false;
    if (d->FileSystem != fsUnknown || std::find(members.begin(), members.end(), n) != members.end()) return true;
    for (const std::vector<int32_t>* subs : {&d->Volumes, &d->SubDrives})
      for (const int32_t v : *subs)
        if (const TDriveInfo* s = drives.Get(v); s && s->FileSystem != fsUnknown) return true;
    return false;
  };
  for (size_t i = 0; i < opt.images.size(); ++i) {
    const std::string& image = opt.images[i];
    const int32_t n = added[i];
    if (n < 0) {
      std::fprintf(stderr, "qm-scan: cannot open %s\n", image.c_str());
      continue;
    }
    if (std::find(members.begin(), members.end(), n) != members.end() ||
        std::find(added.begin(), added.begin() + static_cast<long>(i), n) != added.begin() + static_cast<long>(i)) {
      analysed = true;
      continue;
    }
    AnalyseRunning = true;
    if (opt.find) {
      // Every volume the search meets is told and analysed, as the window's
      // search lists it: a new one, one the disk's table lists already, or
      // the image's own volume at its first sector.
      std::vector<int32_t> met;
      drives.OnFound = [&met](int32_t d) {
        if (std::find(met.begin(), met.end(), d) == met.end()) met.push_back(d);
      };
      drives.Find(n, 0, drives.Get(n)->SectorsCount, {});
      drives.OnFound = nullptr;
      for (const int32_t d : met) {
        const TDriveInfo* v = drives.Get(d);
        if (!v) continue;
        std::fprintf(stderr, "qm-scan: found %s at sector %lld, %lld sectors\n",
                     TDrives::GetSystemNameBySystem(v).c_str(), static_cast<long long>(v->FirstSector),
                     static_cast<long long>(v->SectorsCount));
        AnalyseRunning = true;
        general.AnalyseSystem(d);
      }
      if (met.empty()) {
        // Nothing of this image is analysed: the run says why.
        std::fprintf(stderr, "qm-scan: %s: the search for lost partitions met no volume (it takes volumes of %lld "
                     "MiB or more)\n",
                     Printable(std::filesystem::path(image).filename().string()).c_str(),
                     static_cast<long long>(TDrives::kMinFoundPartitionBytes / 1048576));
        continue;
      }
    } else {
      general.AnalyseSystem(n);
      // The volumes the partition search of a full analysis placed.
      if (opt.full && opt.places && drives.Get(n))
        for (int32_t d : drives.Get(n)->SubDrives)
          if (const TDriveInfo* s = drives.Get(d))
            std::fprintf(stderr, "qm-scan: sub-drive %s at sector %lld, %lld sectors\n",
                         TDrives::GetSystemNameBySystem(s).c_str(), static_cast<long long>(s->FirstSector),
                         static_cast<long long>(s->SectorsCount));
    }
    // Sub-drives made by the analysis (volumes, found partitions) are listed too.
    analysed = true;
  }
  AnalyseRunning = false;
  if (!opt.loadAnalysis.empty()) {
    TSaveAnalysisInfo info;
    info.ShowMessage = [](const std::string& text, bool) { std::fprintf(stderr, "qm-scan: %s\n", text.c_str()); };
    if (info.Load(opt.loadAnalysis, false)) analysed = true;
    // Files listed from a drive whose image is gone cannot be read: the
    // listing is no recovery, and the status says so.
    if (info.MissingImages() > 0) incomplete = true;
    std::fprintf(stderr, "qm-scan: device reads while loading: %llu\n",
                 static_cast<unsigned long long>(general.DeviceReads));
  }
  if (!opt.saveAnalysis.empty()) {
    TSaveAnalysisInfo info;
    info.ShowMessage = [](const std::string& text, bool) { std::fprintf(stderr, "qm-scan: %s\n", text.c_str()); };
    if (!info.Save(opt.saveAnalysis, false)) return 3;
  }

  std::map<std::pair<int32_t, int64_t>, int64_t> folders;
  for (size_t i = 0; i < files.List.size(); ++i) {
    const TFileInfo& fi = files.List[i].FileInfo;
    if (fi.blnFolder) folders.emplace(std::make_pair(fi.aDriveNumber, fi.FirstCluster), static_cast<int64_t>(i));
  }

  int64_t count = 0, bytes = 0, failed = 0, damaged = 0, photos = 0, undecodedPhotos = 0;
  TSaveTree tree(opt.saveDir);
  // A target Windows reads (FAT, exFAT, NTFS, through FUSE too) takes the
  // names Windows opens, as the window's save writes them.
  const bool windowsNames = !opt.saveDir.empty() && TargetTakesWindowsNames(opt.saveDir);
  // Once the target is full or read-only no later file can be written: the
  // rest are counted as failed without being tried.
  int closedBy = 0;
  // Once the target is full only the files that fit what is left are tried.
  bool full = false;
  RecoveryRunning = true;
  for (size_t i = 0; i < files.List.size(); ++i) {
    TFile& f = files.List[i];
    if (f.FileInfo.blnFolder) continue;
    const std::vector<int64_t> chain = FolderChain(f, folders);
    std::vector<std::string> parts = FolderPath(f, folders);
    parts.push_back(f.FileInfo.strName);
    const std::string listed = Printable(Join(parts));
    // A deleted file whose data the volume no longer maps has nothing to
    // read: no hash, no save, no damage; its reason goes to stderr.
    const TDataGone gone = f.FileInfo.DataGone;
    // A live file whose own record could not be read is a loss of the
    // card's: listed live, marked damaged, with its reason.
    const bool recordLost = gone == dgRecordUnreadable;
    const bool noData =
        recordLost || gone == dgBlocksNotRecorded || (gone == dgSizeNotRecorded && f.FileInfo.aSize <= 0);
    int64_t guessed = 0;
    // A layout the user gave is no more than a guess at the set's: a photo
    // read whole through it that does not decode holds bytes of other
    // places of the members (another stripe order, another unit).
    const bool judge = !opt.raid.empty() && !raidMirror && !noData && f.FileInfo.aSize > 0 && IsJpegName(f.FileInfo.strName);
    std::vector<uint8_t> photo;
    std::string sha = "-";
    if ((opt.hash || judge) && !noData) {
      sha = HashFile(f, guessed, judge ? &photo : nullptr);
      if (!opt.hash) sha = "-";
    }
    const bool undecoded = judge && f.FileInfo.DamagedBytes <= 0 && !photo.empty() &&
                           CheckJpegDecodes(photo.data(), photo.size()) == TJpegCheck::Corrupt;
    if (judge) ++photos;
    if (undecoded) ++undecodedPhotos;
    // A file of a layout chosen among ties that another tied layout reads
    // differently: its bytes are a guess, never a whole file.
    const TDriveInfo* on = drives.Get(f.FileInfo.aDriveNumber);
    const bool doubtful = on && f.FileInfo.aSize > 0 && tiedVolumes.count(f.FileInfo.aDriveNumber) &&
                          !agreed.count(TRaid::FileKey(*on, f));
    if (!opt.saveDir.empty() && noData) {
      std::fprintf(stderr, "qm-scan: not saved: %s: %s\n", listed.c_str(), TextDataGone(gone).c_str());
    } else if (!opt.saveDir.empty() && closedBy) {
      ++failed;
      std::fprintf(stderr, "qm-scan: not saved: %s\n", listed.c_str());
    } else if (!opt.saveDir.empty() && full && f.FileInfo.aSize > TargetFreeBytes(opt.saveDir)) {
      // The target filled up: a file larger than what is left is not tried,
      // a smaller one still is.
      ++failed;
      std::fprintf(stderr, "qm-scan: not saved: %s: it does not fit (%lld bytes, %lld free on the target)\n",
                   listed.c_str(), static_cast<long long>(f.FileInfo.aSize),
                   static_cast<long long>(TargetFreeBytes(opt.saveDir)));
    } else if (!opt.saveDir.empty() && !SourceReadable(f.FileInfo.aDriveNumber)) {
      // Its image is gone (an analysis loaded without it): zeros are no save.
      ++failed;
    } else if (!opt.saveDir.empty()) {
      std::string folder = tree.Folder(chain);
      int error = errno;
      bool ok = false;
      std::string written;
      if (!folder.empty()) {
        const std::string name = (windowsNames ? TargetFileName(f.FileInfo.strName) : SafeFileName(f.FileInfo.strName)) +
                                 (doubtful || undecoded ? PARTIAL_SUFFIX : "");
        std::string target = folder + "/" + name;
        // Two found files of one path (a live and a deleted one) both stay.
        for (int64_t k = 2; Taken(target) && k < 10000; ++k) target = NumberedFileName(folder + "/" + name, k);
        ok = general.Recovery(f, target);
        if (ok) guessed = general.LastRecoveryGuessed;
        error = general.LastRecoveryError;
        written = general.LastRecoveryFileName;
      }
      if (!ok) {
        ++failed;
        std::fprintf(stderr, "qm-scan: save failed: %s: %s\n", listed.c_str(), std::strerror(error ? error : EIO));
        if (error == ENOSPC) {
          full = true;
        } else if (error == EROFS || error == EDQUOT) {
          closedBy = error;
          std::fprintf(stderr, "qm-scan: the target takes no more files (%s); the rest are not saved\n",
                       std::strerror(error));
        }
      } else if (written.size() > opt.saveDir.size() && written.compare(0, opt.saveDir.size(), opt.saveDir) == 0) {
        // Saved under another name than the listed one: the target refused
        // the name, the name clashed, or the file is not whole.
        std::string rel = written.substr(opt.saveDir.size());
        while (!rel.empty() && rel[0] == '/') rel.erase(0, 1);
        if (rel != Join(parts)) std::fprintf(stderr, "qm-scan: saved as: %s -> %s\n", listed.c_str(), Printable(rel).c_str());
      }
    }
    const char state = f.FileInfo.aDeepAnalyse ? 'C' : (f.FileInfo.blnDeleted ? 'D' : 'L');
    const bool hurt = f.FileInfo.DamagedBytes > 0 || doubtful || recordLost || undecoded;
    std::printf("%c%s\t%lld\t%s\t%s\n", state, hurt ? "!" : "", static_cast<long long>(f.FileInfo.aSize),
                sha.c_str(), listed.c_str());
    if (recordLost) {
      ++damaged;
      std::fprintf(stderr, "qm-scan: damaged: %s (%s)\n", listed.c_str(), TextDataGone(gone).c_str());
    } else if (undecoded) {
      ++damaged;
      std::fprintf(stderr, "qm-scan: damaged: %s (it does not decode as a photo: its bytes are not all its own "
                   "under the layout given)\n", listed.c_str());
    } else if (doubtful && f.FileInfo.DamagedBytes <= 0) {
      ++damaged;
      std::fprintf(stderr, "qm-scan: damaged: %s (the layout the search chose for the set is not certain for it)\n",
                   listed.c_str());
    } else if (hurt) {
      ++damaged;
      // Bytes read from where a lost map was guessed to lead are no bytes
      // that could not be read: the user learns which they are.
      const int64_t unread = f.FileInfo.DamagedBytes - std::min(guessed, f.FileInfo.DamagedBytes);
      std::string why;
      if (guessed > 0)
        why = "the map of its clusters could not be read: " + std::to_string(guessed) +
              " bytes were read from where it was guessed to go on, and may not be its own";
      if (unread > 0 || guessed <= 0)
        why += (why.empty() ? "" : "; ") + std::to_string(unread) + " bytes could not be read";
      std::fprintf(stderr, "qm-scan: damaged: %s (%s)\n", listed.c_str(), why.c_str());
    }
    ++count;
    // Sizes read from disk may sum past what a count holds.
    if (__builtin_add_overflow(bytes, std::max<int64_t>(f.FileInfo.aSize, 0), &bytes)) bytes = INT64_MAX;
  }
  RecoveryRunning = false;
  std::fflush(stdout);
  if (undecodedPhotos > 0)
    std::fprintf(stderr, "qm-scan: %lld of %lld photos do not decode: the layout given (%s) may not be the set's\n",
                 static_cast<long long>(undecodedPhotos), static_cast<long long>(photos), opt.raid.c_str());
  // What mounting and recognition refused, and why: a composite that lacks
  // members always (its files may be damaged), an image when nothing was
  // listed from it or when its reader tells that it read the volume in part
  // (a cut image lists what lies before the cut; the exit status says so).
  {
    std::map<int32_t, int64_t> listedOn;
    for (const TFile& f : files.List)
      if (!f.FileInfo.blnFolder) ++listedOn[f.FileInfo.aDriveNumber];
    auto listedFrom = [&](int32_t n) {
      int64_t k = listedOn.count(n) ? listedOn[n] : 0;
      if (const TDriveInfo* d = drives.Get(n))
        for (const std::vector<int32_t>* subs : {&d->Volumes, &d->SubDrives})
          for (int32_t v : *subs) k += listedOn.count(v) ? listedOn[v] : 0;
      return k;
    };
    std::map<std::string, bool> images, recognisedImages;
    for (int32_t n : added)
      if (const TDriveInfo* d = drives.Get(n)) {
        images[d->Drive] = listedFrom(n) == 0;
        recognisedImages[d->Drive] = recognisedOn(n);
      }
    for (const TDrives::TOpenNote& note : drives.OpenNotes) {
      const auto image = images.find(note.Drive);
      if (note.Source == TDrives::TNoteSource::Chain && image != images.end()) continue;  // told above
      // The mount found nothing it knew, the search placed a volume since
      // (an empty one lists nothing): the run tells the volume, not both.
      if (note.Source == TDrives::TNoteSource::Unrecognised && image != images.end() &&
          recognisedImages[note.Drive])
        continue;
      const bool readerProblem = note.Problem && note.Source == TDrives::TNoteSource::Reader;
      // A set read with members missing that its redundancy does not stand
      // in for (a volume group without a physical volume, an XRaid member
      // alone, a RAID set that cannot be rebuilt) is read in part, as a
      // virtual disk without a part is; a degraded set rebuilt is whole.
      if (note.Problem && note.Source == TDrives::TNoteSource::Composite)
        for (int32_t k = 0; k < drives.Count(); ++k) {
          const TDriveInfo* c = drives.Get(k);
          if (!c || (c->Drive != note.Drive && c->Caption != note.Drive)) continue;
          if (c->DriveTypes.Has(dtLVM) || c->DriveTypes.Has(dtXRaid) ||
              (c->DriveTypes.Has(dtRaid) &&
               (c->RaidInfo.Status == rsBroken || !TRaid::ShortMembers(c->RaidInfo).empty())))
            incomplete = true;
          break;
        }
      // A reader's account is told even when files were listed: a spare
      // copy that stood in for unreadable sectors is a failing card's sign.
      if (image != images.end() && !image->second && !readerProblem && note.Source != TDrives::TNoteSource::Reader)
        continue;
      // A reader's loss counts on whatever drive of this run it was read:
      // an image, a partition or volume inside one, or a set or volume
      // group built from them (the full analysis of a logical volume over
      // a failing disk told its unread sectors and ended 0).
      bool ours = image != images.end();
      for (int32_t k = 0; !ours && readerProblem && k < drives.Count(); ++k)
        if (const TDriveInfo* c = drives.Get(k)) ours = c->Drive == note.Drive || c->Caption == note.Drive;
      if (ours && readerProblem) incomplete = true;
      const std::string name =
          image != images.end() ? std::filesystem::path(note.Drive).filename().string() : note.Drive;
      std::fprintf(stderr, "qm-scan: %s: %s\n", Printable(name).c_str(), Printable(note.Text).c_str());
    }
  }
  // A member that could not give sectors the set stood in for was read in
  // part, as a member cut short is: the run says so in its status.
  if (Raid && Raid->StoodInSectors() > 0) incomplete = true;
  // A device given up half way (it died, or was pulled out): its place is
  // on its drive's record (told above); the sectors it was not read for are
  // counted here.
  for (const TGeneral::TGivenUp& g : general.GivenUpDevices()) {
    std::fprintf(stderr, "qm-scan: %s: gave up reading at sector %lld; %lld sectors were not read\n",
                 Printable(g.Device).c_str(), static_cast<long long>(g.Sector), static_cast<long long>(g.NotRead));
    incomplete = true;
  }
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::string tail;
  if (failed) tail += ", failed saves: " + std::to_string(failed);
  if (damaged) tail += ", damaged files: " + std::to_string(damaged);
  std::fprintf(stderr, "files: %lld, bytes: %lld, seconds: %.3f%s\n", static_cast<long long>(count),
               static_cast<long long>(bytes), secs, tail.c_str());
  // A run that recognised no volume on any image has found nothing: an empty
  // volume it knows ends 0, an image of nothing it knows does not. An image
  // that was refused or read in part with its reason told above (a virtual
  // disk whose header is refused, a volume cut short) is incomplete rather
  // than empty: its status 5 comes first.
  if (analysed && !incomplete && count == 0 && !opt.full && opt.raid.empty() && opt.raidSearch.empty() &&
      opt.loadAnalysis.empty()) {
    bool recognised = false;
    for (const int32_t n : added) recognised = recognised || recognisedOn(n);
    // The image's record (told above) says that nothing was recognised.
    if (!recognised && !added.empty()) return 1;
  }
  if (!analysed || (raidEmpty && count == 0)) return 1;
  if (failed) return 3;
  if (damaged) return 4;
  return incomplete ? 5 : 0;
}

int main(int argc, char** argv) {
  // What the engine could not carry as a note (memory running out outside
  // any reader's step) ends the run with its reason, never as an abort.
  try {
    return Run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "qm-scan: stopped: %s\n", WhyStopped(e).c_str());
    return 1;
  }
}
