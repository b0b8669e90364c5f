// The properties window over real media made by the standard tools: a FAT32
// volume written at sector 2048 of an image without a partition table is
// read once the user says where it starts; a RAID 5 assembled with a wrong
// member order and block size lists its photos once both are corrected; a
// new save size is what a save writes; an NTFS file's named streams are
// listed, shown and saved byte for byte as ntfscat gives them, and a save to
// a full device says so.
#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QLineEdit>
#include <QTabWidget>

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>

#include "engine/e_uIcons.h"
#include "engine/uFunctionsUser.h"
#include "raid/e_uRaid.h"
#include "tests/raid/raid_source.h"
#include "tests/raid/raid_stripe.h"
#include <gtest/gtest.h>
#include "tests/support/testkit.h"
#include "tests/views/byte_pane_marks.h"
#include "tests/views/properties_testkit.h"
#include "views/hexviewer/ATBinHex.h"
#include "views/uFileView.h"

namespace qmt_properties_media_test {

namespace {

using propstest::PropertiesTest;

std::string Media() {
  static const std::string dir = [] {
    const std::string script = testkit::SourcePath("tests/fixtures/make_props_media.sh");
    const std::string key = testkit::Sha256File(script).substr(0, 10) +
                            testkit::Sha256File(testkit::SourcePath("tests/fixtures/ntfs_tool.c")).substr(0, 6);
    return testkit::Fixture("props/media-" + key, "bash " + testkit::ShellQuote(script) + " \"$OUT\"");
  }();
  return dir;
}

class PropertiesMediaTest : public PropertiesTest {
 protected:
  int32_t AddImage(const std::string& path) {
    TDriveInfo d;
    d.Drive = path;
    d.Caption = std::filesystem::path(path).filename().string();
    d.BytesPerSector = 512;
    d.SectorsCount = static_cast<int64_t>(std::filesystem::file_size(path)) / 512;
    d.DriveTypes = {dtVolume, dtMounted};
    return drives.Add(d);
  }
  void Analyse(int32_t drive) {
    AnalyseRunning = true;
    general.AnalyseSystem(drive);
    AnalyseRunning = false;
  }
  // Found files of a drive by name, with the SHA-256 of what GetFileData gives.
  std::map<std::string, std::string> Hashes(int32_t drive) {
    std::map<std::string, std::string> out;
    for (size_t i = 0; i < files.List.size(); ++i) {
      TFile& f = files.List[i];
      if (f.FileInfo.aDriveNumber != drive || f.FileInfo.blnFolder) continue;
      std::vector<uint8_t> data;
      general.GetFileData(data, f, 0, f.FileInfo.aSize);
      // Short names come back with the case the reader gives them.
      std::string name = f.FileInfo.strName;
      for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      out[name] = testkit::Sha256(data.data(), data.size());
    }
    return out;
  }
  int32_t FindFile(int32_t drive, const std::string& name) {
    for (size_t i = 0; i < files.List.size(); ++i)
      if (files.List[i].FileInfo.aDriveNumber == drive && files.List[i].FileInfo.strName == name)
        return static_cast<int32_t>(i);
    return -1;
  }
};

TEST_F(PropertiesMediaTest, Fat32AtSector2048IsReadOnceItsStartIsGiven) {
  const std::string dir = Media();
  ASSERT_FALSE(dir.empty());
  const int32_t v = AddImage(dir + "/fat_offset.img");
  drives.GetInfo(Drive(v), true, false);
  ASSERT_EQ(Drive(v)->FileSystem, fsUnknown) << "nothing at sector 0";

  auto w = Open(ForDrive(Drive(v)));
  ASSERT_TRUE(Choose(w->cmbHardFileSystem, fsFAT32));
  w->edHardFirstSector->setText("2048");
  w->edHardSectorsCount->setText(QString::number(131072 - 2048));
  w->actOkExecute();
  ASSERT_EQ(w->result(), QDialog::Accepted);
  EXPECT_EQ(Drive(v)->FileSystem, fsFAT32);
  EXPECT_EQ(Drive(v)->FirstSector, 2048);

  Analyse(v);
  const auto found = Hashes(v);
  for (const char* name : {"IMG_0001.JPG", "IMG_0002.JPG", "IMG_0003.JPG"}) {
    ASSERT_TRUE(found.count(name)) << name;
    EXPECT_EQ(found.at(name), testkit::Sha256File(dir + "/src/" + name)) << name;
  }

  // A new save size is what a save writes.
  int32_t n = FindFile(v, "IMG_0002.JPG");
  if (n < 0) n = FindFile(v, "IMG_0002.jpg");
  ASSERT_GE(n, 0);
  TPropertiesInfo info;
  info.PropertiesObject = poFile;
  info.FileNumber = n;
  info.DriveInfo = Drive(v);
  auto fw = Open(info);
  fw->edFileSizeEdit->setText("1000");
  fw->actOkExecute();
  ASSERT_EQ(files.List[size_t(n)].FileInfo.aSize, 1000);
  const std::string out = testkit::TempDir("size") + "/cut.jpg";
  RecoveryRunning = true;  // a save goes on while the save page lets it
  const bool saved = general.Recovery(files.List[size_t(n)], out);
  RecoveryRunning = false;
  ASSERT_TRUE(saved);
  const auto whole = testkit::ReadFile(dir + "/src/IMG_0002.JPG");
  const auto bytes = testkit::ReadFile(out);
  ASSERT_EQ(bytes.size(), 1000u);
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), whole.begin()));
}

TEST_F(PropertiesMediaTest, Raid5ReadsOnceOrderAndBlockSizeAreFixed) {
  const std::string src = raidsrc::SourceImage();
  ASSERT_FALSE(src.empty());
  const auto image = testkit::ReadFile(src);
  const stripe::Setup s{rt5, rboLeftAsynchronous, 4, 0, 65536, "props_raid5"};
  const stripe::Layout l = stripe::Make(s, image);
  const std::string dir = testkit::TempDir("members");
  const int32_t first = drives.Count();
  for (size_t i = 0; i < l.members.size(); ++i) {
    const std::string path = dir + "/m" + std::to_string(i) + ".img";
    testkit::WriteFile(path, l.members[i].data(), l.members[i].size());
    TDriveInfo d;
    d.Drive = path;
    d.Caption = "m" + std::to_string(i);
    d.BytesPerSector = 512;
    d.SectorsCount = static_cast<int64_t>(l.members[i].size()) / 512;
    d.DriveTypes = {dtPhysical, dtMounted};
    drives.Add(d);
  }
  TRaidInfo wrong = stripe::Info(s, l, first);
  std::swap(wrong.Disks[0], wrong.Disks[2]);
  wrong.BlockSize = 16384;
  TDriveInfo set = TRaid::GetRaidPhysical(wrong);
  set.DefaultRaidInfo = wrong;
  const int32_t disk = drives.Add(set);
  TRaid& raid = services.raid();
  const auto volumes = [&] { return raid.FindDrives(Drive(disk), false); };
  EXPECT_TRUE(volumes().empty() || volumes()[0].FileSystem != fsFAT32) << "the wrong set shows no FAT32";

  auto w = Open(ForDrive(Drive(disk)));
  ASSERT_EQ(w->ShownTabs()[1], w->tiRaid);
  ASSERT_TRUE(Choose(w->cmbRaidBlockSize, 65536));
  w->fvRaidDrives->SetSelectedItems({2});
  w->actRaidUpExecute();
  w->actRaidUpExecute();
  w->fvRaidDrives->SetSelectedItems({2});
  w->actRaidUpExecute();
  for (int i = 0; i < 4; ++i) EXPECT_EQ(w->RaidDisks()[size_t(i)].DriveNumber, first + i);
  const int64_t sectors = Drive(disk)->SectorsCount;
  w->actOkExecute();
  ASSERT_EQ(w->result(), QDialog::Accepted);
  EXPECT_EQ(Drive(disk)->SectorsCount, sectors) << "order and block size do not change the size";

  const TDrivesInfo found = volumes();
  ASSERT_EQ(found.size(), 1u);
  ASSERT_EQ(found[0].FileSystem, fsFAT32);
  const int32_t vol = drives.Add(found[0]);
  Analyse(vol);
  const auto hashes = Hashes(vol);
  int photos = 0;
  for (const auto& [name, hash] : hashes) {
    if (name.rfind("IMG_", 0) != 0) continue;
    ++photos;
    const std::string want = testkit::Capture("MTOOLS_SKIP_CHECK=1 mcopy -i " + testkit::ShellQuote(src) +
                                              " ::/DCIM/" + name + " - | sha256sum | cut -c1-64");
    EXPECT_EQ(hash + "\n", want) << name;
  }
  EXPECT_EQ(photos, 24);
}

TEST_F(PropertiesMediaTest, NtfsStreamsAreListedShownAndSavedAsTheyAre) {
  const std::string dir = Media();
  ASSERT_FALSE(dir.empty());
  const std::string img = dir + "/ntfs.img";
  const int32_t v = AddImage(img);
  drives.GetInfo(Drive(v), true, false);
  ASSERT_EQ(Drive(v)->FileSystem, fsNTFS);
  Analyse(v);
  const int32_t n = FindFile(v, "photo.jpg");
  ASSERT_GE(n, 0);

  std::vector<std::pair<int64_t, int>> gotos{{1, 1}};
  PropertiesHooks().GoTo = [&](int64_t& position, int& type, int& offset) {
    position = gotos[0].first;
    type = gotos[0].second;
    offset = 0;
    return true;
  };
  QString target;
  QString suggested, filterSeen;
  PropertiesHooks().AskStreamFileName = [&](QWidget*, const QString& filter, const QString& name) {
    suggested = name;
    filterSeen = filter;
    return target;
  };
  Settings.SystemAttributes = false;
  TPropertiesInfo info;
  info.PropertiesObject = poFile;
  info.FileNumber = n;
  info.DriveInfo = Drive(v);
  auto w = Open(info);
  ASSERT_EQ(w->ShownTabs().back(), w->tiAds);
  w->show();
  w->tcMain->setCurrentWidget(w->tiAds);

  // Only the user's streams until system attributes are asked for.
  std::map<std::string, int32_t> named;
  for (int32_t tag : w->fvAds->Items()) {
    const TADS& s = w->Ads()[size_t(tag)];
    EXPECT_FALSE(s.IsSystem) << s.sType;
    if (!s.Name.empty()) named[s.Name] = tag;
  }
  ASSERT_EQ(named.size(), 2u);
  ASSERT_TRUE(named.count("alpha") && named.count("beta"));
  const size_t userStreams = w->fvAds->Items().size();
  w->cbAdsSystem->setChecked(true);
  EXPECT_GT(w->fvAds->Items().size(), userStreams);

  for (const char* name : {"alpha", "beta"}) {
    const int32_t tag = named[name];
    const TADS& s = w->Ads()[size_t(tag)];
    w->fvAds->SetSelectedItems({tag});
    ASSERT_FALSE(w->bhADS->isHidden()) << name;
    EXPECT_EQ(w->bhADS->BytesPerSector(), s.aType == 0x80 ? 512 : 0) << name;
    EXPECT_EQ(s.aType, 0x80) << name;
    const std::string want = testkit::Capture("ntfscat -n " + std::string(name) + " " + testkit::ShellQuote(img) +
                                              " /photo.jpg | sha256sum | cut -c1-64");
    // The viewer's read, past the end: the stream, then zeros.
    std::vector<uint8_t> buf(size_t(s.aSize) + 100, 0xEE);
    int32_t read = 0;
    ASSERT_TRUE(w->ReadAdsBuffer(buf.data(), int32_t(buf.size()), read, 0)) << name;
    EXPECT_EQ(read, int32_t(buf.size())) << name;
    EXPECT_EQ(testkit::Sha256(buf.data(), size_t(s.aSize)) + "\n", want) << name;
    EXPECT_TRUE(std::all_of(buf.begin() + s.aSize, buf.end(), [](uint8_t b) { return b == 0; })) << name;

    target = QString::fromStdString(testkit::TempDir(std::string("save_") + name) + "/" + name + ".dat");
    messages.clear();
    types.clear();
    w->actAdsSaveExecute();
    ASSERT_EQ(messages.size(), 1u) << name;
    EXPECT_EQ(messages[0], TextOf("s_Properties", 46)) << name;
    EXPECT_EQ(testkit::Sha256File(target.toStdString()) + "\n", want) << name;
    // The dialog offers the name the save beside the file would give, and
    // a filter of "text (pattern)" pairs.
    EXPECT_EQ(suggested, QStringLiteral("photo.jpg:") + QLatin1String(name));
    EXPECT_TRUE(filterSeen.contains(QStringLiteral(" (*.")) && !filterSeen.contains(QLatin1Char('|')))
        << filterSeen.toStdString();
    EXPECT_FALSE(RecoveryRunning);
  }

  // The sector go-to of the data stream lands on sector 1.
  w->fvAds->SetSelectedItems({named["beta"]});
  w->actAdsGoToExecute();
  EXPECT_EQ(w->bhADS->ViewPos(), 512);

  // A full device takes no bytes: an error, never the saved message, and the
  // device is still there afterwards.
  target = QStringLiteral("/dev/full");
  messages.clear();
  types.clear();
  w->actAdsSaveExecute();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0], TextOf("s_Properties", 46));
  EXPECT_EQ(types[0], mtError);
  // The message names the target and the system's reason.
  EXPECT_TRUE(messages[0].contains(QStringLiteral("/dev/full"))) << messages[0].toStdString();
  EXPECT_TRUE(messages[0].contains(QString::fromLocal8Bit(std::strerror(ENOSPC)))) << messages[0].toStdString();
  struct stat st {};
  ASSERT_EQ(::stat("/dev/full", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}

// A sector of a stream's data that cannot be read is shown as "??" in the
// stream pane, never as zeros that look read; the bytes around it are the
// stream's own.
TEST_F(PropertiesMediaTest, AStreamSectorThatCannotBeReadIsMarkedInThePane) {
  const std::string dir = Media();
  ASSERT_FALSE(dir.empty());
  const std::string img = dir + "/ntfs.img";
  const std::string beta = testkit::TempDir("beta") + "/beta.bin";
  ASSERT_EQ(std::system(("ntfscat -n beta " + testkit::ShellQuote(img) + " /photo.jpg > " + testkit::ShellQuote(beta))
                            .c_str()),
            0);
  const std::vector<uint8_t> want = testkit::ReadFile(beta), image = testkit::ReadFile(img);
  ASSERT_EQ(want.size(), 20000u);
  // The stream's third sector on the volume: its bytes are random, so they
  // are found once.
  constexpr int64_t kLost = 1024;
  const int64_t sector = bytepane::SectorHolding(image, want, kLost);
  ASSERT_GE(sector, 0);
  general.ReadFault = [&](const std::string& p, int64_t first, int64_t count) {
    return p == img && first <= sector && sector < first + count ? EIO : 0;
  };

  const int32_t v = AddImage(img);
  drives.GetInfo(Drive(v), true, false);
  ASSERT_EQ(Drive(v)->FileSystem, fsNTFS);
  Analyse(v);
  const int32_t n = FindFile(v, "photo.jpg");
  ASSERT_GE(n, 0);
  Settings.SystemAttributes = false;
  TPropertiesInfo info;
  info.PropertiesObject = poFile;
  info.FileNumber = n;
  info.DriveInfo = Drive(v);
  auto w = Open(info);
  w->show();
  w->tcMain->setCurrentWidget(w->tiAds);
  int32_t tag = -1;
  for (int32_t t : w->fvAds->Items())
    if (w->Ads()[size_t(t)].Name == "beta") tag = t;
  ASSERT_GE(tag, 0);
  w->fvAds->SetSelectedItems({tag});
  ASSERT_FALSE(w->bhADS->isHidden());
  // Only the lost sector is marked; every other byte is the stream's own.
  const std::vector<uint8_t>& shown = w->bhADS->WindowBytes();
  ASSERT_EQ(w->bhADS->BufferPos(), 0);
  ASSERT_GE(shown.size(), want.size());
  for (int64_t pos = 0; pos < int64_t(want.size()); ++pos) {
    const bool lost = kLost <= pos && pos < kLost + 512;
    ASSERT_EQ(w->bhADS->IsUnread(pos), lost) << pos;
    if (!lost) {
      ASSERT_EQ(shown[size_t(pos)], want[size_t(pos)]) << pos;
    }
  }
  // The drawn dump shows "??" on the lost sector's lines, and none elsewhere.
  w->bhADS->GoToByte(kLost, true);
  QImage page(800, 400, QImage::Format_ARGB32);
  TStrPositions strings;
  int64_t pageSize = 0;
  bool atEnd = false;
  w->bhADS->DrawTo(page, 800, 400, &strings, -1, pageSize, atEnd);
  ASSERT_GT(strings.Count(), 0);
  EXPECT_GT(bytepane::MarkedLines(strings, kLost, 512), 0);
  // A copy across the sector's end carries the marks as the preview's byte
  // pane does: "??" in hex, never the zeros that stand in for the bytes.
  w->bhADS->SetSelection(kLost + 510, 4);
  w->bhADS->MenuAction(vpCmdCopyHex)->trigger();
  const QString hex = QGuiApplication::clipboard()->text();
  EXPECT_EQ(hex, QStringLiteral("?? ?? %1 %2")
                     .arg(want[kLost + 512], 2, 16, QLatin1Char('0'))
                     .arg(want[kLost + 513], 2, 16, QLatin1Char('0'))
                     .toUpper());
}

}  // namespace

namespace {

// Every tab drawn for a GPT disk with three FAT32 partitions, a RAID set and
// an NTFS file with streams, saved as pictures in the build tree. Run under
// Xvfb with QT_QPA_PLATFORM=xcb to see the real look; offscreen they still
// must draw something.
TEST_F(PropertiesMediaTest, EveryTabDraws) {
  const std::string dir = Media();
  ASSERT_FALSE(dir.empty());
  const std::string shots = std::string(QM_FIXTURE_CACHE) + "/props-screenshots";
  std::filesystem::create_directories(shots);
  const int32_t mounted = drives.Mount(dir + "/gpt.img", false);
  ASSERT_GE(mounted, 0);
  int32_t disk = -1;
  for (int32_t i = 0; i < drives.Count(); ++i)
    if (TDrives::IsPhysical(Drive(i)) && Drive(i)->Volumes.size() == 3) disk = i;
  ASSERT_GE(disk, 0) << "the three partitions are found";
  const int32_t volume = Drive(disk)->Volumes[1];
  EXPECT_EQ(Drive(volume)->FileSystem, fsFAT32);
  Drive(volume)->aFreeSize = drives.GetSize(Drive(volume)) / 3;

  const auto shoot = [&](TfProperties& w, const std::string& prefix) {
    w.show();
    for (QWidget* tab : w.ShownTabs()) {
      w.tcMain->setCurrentWidget(tab);
      QApplication::processEvents();
      const QImage picture = w.grab().toImage();
      EXPECT_FALSE(picture.isNull());
      const std::string name = shots + "/" + prefix + "-" + std::to_string(w.tcMain->currentIndex()) + ".png";
      EXPECT_TRUE(picture.save(QString::fromStdString(name))) << name;
    }
    w.hide();
  };
  PropertiesHooks().SystemInfo = [](QString& computer, QString& user, QString& os) {
    computer = "workstation";
    user = "tester";
    os = "Debian GNU/Linux 12 (bookworm)";
  };
  TPropertiesInfo computer;
  auto c = Open(computer);
  shoot(*c, "system");
  auto v = Open(ForDrive(Drive(volume)));
  shoot(*v, "volume");
  auto d = Open(ForDrive(Drive(disk)));
  shoot(*d, "disk");

  TDriveInfo raid;
  raid.Caption = "RAID 5";
  raid.DriveTypes = {dtPhysical, dtRaid};
  raid.BytesPerSector = 512;
  TRaidInfo& r = raid.RaidInfo;
  r.RaidType = rt5;
  r.BlockOrder = rboLeftAsynchronous;
  r.BlockSize = 65536;
  r.DisksInGroup = 3;
  r.Status = rsGood;
  for (int i = 0; i < 3; ++i) r.Disks.push_back({false, disk, int64_t(i) << 20, 32 << 20});
  r.Disks.push_back({false, -1, 0, 0});  // a member that is gone
  raid.DefaultRaidInfo = r;
  raid.SectorsCount = TRaid::GetSize(r) / 512;
  auto rw = Open(ForDrive(Drive(drives.Add(raid))));
  shoot(*rw, "raid");

  const int32_t nt = AddImage(dir + "/ntfs.img");
  drives.GetInfo(Drive(nt), true, false);
  Analyse(nt);
  const int32_t n = FindFile(nt, "photo.jpg");
  ASSERT_GE(n, 0);
  TPropertiesInfo info;
  info.PropertiesObject = poFile;
  info.FileNumber = n;
  info.DriveInfo = Drive(nt);
  info.Location = "ntfs.img";
  PropertiesHooks().RequestDetails = [](int32_t file, TPropertiesDetailsReceiver receiver) {
    TDetails details(1);
    details[0].Caption = "Picture";
    details[0].Items = {{"Width", "640"}, {"Height", "480"}};
    receiver(file, details);
  };
  auto fw = Open(info);
  fw->fvAds->SetSelectedItems({fw->fvAds->Items().front()});
  shoot(*fw, "file");
}

}  // namespace

}  // namespace qmt_properties_media_test
