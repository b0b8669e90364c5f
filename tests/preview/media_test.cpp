// The multimedia preview on files ffmpeg made and mtools copied onto a FAT32
// image: the engine lists them, and the reader and the player read them
// through the sector service like any found file. Details are checked
// against ffprobe, the still against ffmpeg's own first frame, and the
// player runs with SDL's dummy sound driver on the offscreen platform.
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPainter>
#include <QTest>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "engine/uFunctionsUser.h"
#include "preview/uAVStream.h"
#include "preview/uMediaPlayer.h"
#include "preview/uPreview.h"
#include "preview/uPreviewEngine.h"
#include "preview/uPreviewGeneral.h"
#include "preview/uPreviewMedia.h"
#include "preview/uPreviewMediaFrame.h"
#include "tests/preview/preview_testkit.h"
#include "tests/support/fat_fixture.h"
#include "tests/support/testkit.h"

namespace qmt_media_test {

namespace {

using previewkit::WaitFor;

// The script runs at every call with the same folder, and Probe calls this too. Its result is not
// looked at here; missing files show up in the checks that need them.
std::string MediaDir() {
  const std::string dir = std::string(QM_FIXTURE_CACHE) + "/media";
  testkit::Run("bash " + testkit::SourcePath("tests/fixtures/make_media.sh") + " " + dir);
  return dir;
}

// ffprobe's flat output: key -> value without quotes.
std::map<std::string, std::string> Probe(const std::string& name) {
  // A probe file that cannot be opened gives an empty map, so lookups with at() throw and
  // StreamField gives an empty string.
  std::map<std::string, std::string> out;
  std::ifstream in(MediaDir() + "/media/" + name + ".probe");
  std::string line;
  while (std::getline(in, line)) {
    // Cuts at the first equals sign, so a value may contain more of them. Lines without one are
    // skipped.
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string v = line.substr(eq + 1);
    // The length check keeps a lone quote from counting as both the opening and the closing one.
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    out[line.substr(0, eq)] = v;
  }
  return out;
}

// The first value of a stream of a kind ("video", "audio") for a field.
std::string StreamField(const std::map<std::string, std::string>& p, const std::string& kind,
                        const std::string& field) {
  // Looks at stream numbers 0 to 7. The first stream of the kind decides: if it lacks the field
  // the answer is empty, and later streams of that kind are not asked.
  for (int i = 0; i < 8; ++i) {
    const std::string pre = "streams.stream." + std::to_string(i) + ".";
    const auto t = p.find(pre + "codec_type");
    if (t == p.end() || t->second != kind) continue;
    const auto f = p.find(pre + field);
    return f == p.end() ? "" : f->second;
  }
  return "";
}

// Finds a value by its captions, so the order of groups and rows does not matter. The marker for a
// missing entry differs from an entry whose value is empty, and the tests rely on that difference.
std::string Item(const TDetails& d, const std::string& group, const std::string& caption) {
  for (const TDetail& g : d)
    if (g.Caption == group)
      for (const TDetailItem& i : g.Items)
        if (i.Caption == caption) return i.Value;
  return "<none>";
}

// Gives each test its own engine with the media image analysed. Find turns a name into an index,
// and Run takes that index through the preview engine.
class MediaOnFat : public ::testing::Test {
 protected:
  // Set before any player opens a sound device, and it replaces a value already in the
  // environment, so the tests need no sound card.
  static void SetUpTestSuite() { setenv("SDL_AUDIODRIVER", "dummy", 1); }
  void SetUp() override {
    const int32_t n = e.AddImage(MediaDir() + "/media.img");
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs against an image
    // that was not added.
    ASSERT_GE(n, 0);
    e.general.AnalyseSystem(n);
  }
  // Lowers only the name from the image, so callers must pass lower case. A missing file is
  // recorded as a failure and gives -1, which a caller has to check before it uses the value as a
  // list index.
  int32_t Find(const std::string& name) {
    for (int32_t i = 0; i < e.files.Count(); ++i)
      if (!e.files.List[i].FileInfo.blnFolder && QString::fromStdString(e.files.List[i].FileInfo.strName).toLower() == QString::fromStdString(name))
        return i;
    ADD_FAILURE() << name << " not found on the image";
    return -1;
  }
  // The reader run through the engine, the way the preview thread runs it.
  bool Run(int32_t index, TPreviewThreadTypes types, TPreviewData& out) {
    // True only when the engine settled on the multimedia kind. The data is copied out in either
    // case, so a test can also check that a refused file left nothing in it.
    TPreviewEngine engine;
    TPreviewType kind = ptNone;
    engine.Preview(index, types, kind, {}, nullptr);
    out = engine.Data();
    return kind == ptMultimedia;
  }
  testkit::TEngine e;
};

TEST_F(MediaOnFat, FoundFilesReadBackEqualToWhatWentIn) {
  for (const char* name : {"tone.mp3", "clip.mp4", "clip.webm"}) {
    const int32_t i = Find(name);
    ASSERT_GE(i, 0);
    TAVStream s;
    s.SetFileIndex(i);
    // 7000 is not a multiple of 512, so the reads begin and end in the middle of sectors.
    std::vector<uint8_t> all, piece(7000);
    // The limit stops a stream that never reports its end, after 70 million bytes at most.
    for (int n = 0; n < 10000; ++n) {
      const int64_t got = s.Read(piece.data(), static_cast<int64_t>(piece.size()));
      if (got <= 0) break;
      // Only the bytes just read are added, since the last piece is usually shorter than the
      // buffer.
      all.insert(all.end(), piece.begin(), piece.begin() + got);
    }
    EXPECT_EQ(testkit::Sha256(all.data(), all.size()),
              testkit::Sha256File(MediaDir() + "/media/" + name)) << name;
  }
}

TEST_F(MediaOnFat, StreamEdges) {
  const int32_t i = Find("tone.wav");
  ASSERT_GE(i, 0);
  TAVStream s;
  s.SetFileIndex(i);
  // The size from the file list is the reference for the stream's size and for the positions in
  // the table.
  const int64_t size = e.files.List[i].FileInfo.aSize;
  ASSERT_EQ(s.Size(), size);
  uint8_t buf[64];
  struct Case {
    const char* what;
    int64_t offset;
    int origin;
    int64_t count;
    int64_t position;
    int64_t read;
  } cases[] = {
      {"at the end", 0, SEEK_END, 16, size, 0},
      {"ten before the end", -10, SEEK_END, 64, size - 10, 10},
      {"before the start", -5, SEEK_SET, 16, -5, 0},
      {"back past the start", -100000000, SEEK_CUR, 16, -1, 0},
      {"negative count", 0, SEEK_SET, -1, 0, 0},
      {"past the end", size + 100, SEEK_SET, 16, size + 100, 0},
  };
  for (const Case& c : cases) {
    // Each case starts from the beginning, so the relative seek does not depend on the case before
    // it.
    s.Seek(0, SEEK_SET);
    const int64_t at = s.Seek(c.offset, c.origin);
    // For the relative seek the table's -1 means that the position is not checked. With SEEK_SET a
    // negative position is a real expectation: seeking to -5 reports -5.
    if (c.position >= 0 || c.origin != SEEK_CUR) {
      EXPECT_EQ(at, c.position) << c.what;
    }
    // Outside the file a read gives 0 and not an error value, and so does a negative count. Near
    // the end it is cut short: 64 bytes asked for at ten before the end give 10.
    EXPECT_EQ(s.Read(buf, c.count), c.read) << c.what;
  }
  // A file index the list does not hold has no bytes.
  s.SetFileIndex(e.files.Count() + 5);
  EXPECT_EQ(s.Size(), 0);
  EXPECT_EQ(s.Read(buf, 16), 0);
}

TEST(MediaAddress, NamesOnlyLiveStreams) {
  std::string ext;
  // Made with new so that the test can end the stream while it still holds the address.
  auto* s = new TAVStream();
  const std::string address = s->Address("MP4");
  EXPECT_EQ(FindAVStream(address, &ext), s);
  EXPECT_EQ(ext, "MP4");
  delete s;
  // The address text is still the same, but a stream that has ended must no longer be found by it.
  EXPECT_EQ(FindAVStream(address), nullptr);
  // Each of these fails in one way: no number, letters for a number, another scheme, a number too
  // large for 32 bits, a sign, a digit followed by a letter, or a plain path.
  for (const char* bad : {"stream:", "stream:x.mp4", "file:1.mp4", "stream:99999999999999.mp4",
                          "stream:-1.mp4", "stream:1x.mp4", "/etc/passwd"})
    EXPECT_EQ(FindAVStream(bad), nullptr) << bad;
}

TEST_F(MediaOnFat, DetailsAgreeWithFfprobe) {
  for (const char* name : {"tone.mp3", "tone.flac", "tone.ogg", "tone.wav", "clip.mp4",
                           "clip.mkv", "clip.webm", "both.mp4", "voice.mp4"}) {
    SCOPED_TRACE(name);
    const int32_t i = Find(name);
    ASSERT_GE(i, 0);
    TPreviewData d;
    ASSERT_TRUE(Run(i, {ptDetails}, d));
    const auto p = Probe(name);
    // Takes the tag of the container first and then that of the audio stream, because some formats
    // keep their tags there. When neither has it the result is empty, so the details must still
    // hold the entry, with an empty value.
    const auto tag = [&](const std::string& key) {
      auto it = p.find("format.tags." + key);
      if (it != p.end()) return it->second;
      const std::string s = StreamField(p, "audio", "tags." + key);
      return s;
    };
    EXPECT_EQ(Item(d.Details, "General", "Title"), tag("title"));
    EXPECT_EQ(Item(d.Details, "General", "Artist"), tag("artist"));
    // A stream counts as present when ffprobe names its codec; this decides below which groups
    // must exist.
    const bool video = !StreamField(p, "video", "codec_name").empty();
    const bool audio = !StreamField(p, "audio", "codec_name").empty();
    // A missing rate or N/A counts as 0, so the entry is expected to read 0 kbit/s and not to be
    // absent. 128000 becomes 128.
    const auto kbits = [](const std::string& bps) {
      const double v = bps.empty() || bps == "N/A" ? 0 : std::stod(bps);
      return FormatNumber(std::llround(v / 1000)) + " kbit/s";
    };
    if (video) {
      EXPECT_EQ(Item(d.Details, "Video", "Duration"),
                MediaTimeText(std::stod(p.at("format.duration")), true).toStdString());
      EXPECT_EQ(Item(d.Details, "Video", "Width"), StreamField(p, "video", "width") + " pixels");
      EXPECT_EQ(Item(d.Details, "Video", "Height"), StreamField(p, "video", "height") + " pixels");
      EXPECT_EQ(Item(d.Details, "Video", "Bit rate"), kbits(StreamField(p, "video", "bit_rate")));
      // ffprobe gives the rate as a fraction: 25/1 is 25, and 30000/1001 is written with six
      // digits as 29.97.
      const std::string rate = StreamField(p, "video", "avg_frame_rate");
      const size_t slash = rate.find('/');
      const double fps = std::stod(rate.substr(0, slash)) / std::stod(rate.substr(slash + 1));
      EXPECT_EQ(Item(d.Details, "Video", "Frame rate"), QString::number(fps, 'g', 6).toStdString() + " fps");
    } else {
      // A file without video must have no such entry at all, which the marker from Item shows.
      EXPECT_EQ(Item(d.Details, "Video", "Duration"), "<none>");
    }
    if (audio) {
      EXPECT_EQ(Item(d.Details, "Audio", "Sample rate"),
                FormatNumber(std::stoll(StreamField(p, "audio", "sample_rate"))) + " Hz");
      EXPECT_EQ(Item(d.Details, "Audio", "Bit rate"), kbits(StreamField(p, "audio", "bit_rate")));
    } else {
      EXPECT_EQ(Item(d.Details, "Audio", "Sample rate"), "<none>");
    }
  }
}

// Mean absolute difference of two pictures of one size, per channel.
double Difference(const QImage& a, const QImage& b) {
  // Both pictures are brought to one format and the second to the size of the first, so the loop
  // can read the same position in each.
  const QImage x = a.convertToFormat(QImage::Format_RGB32);
  const QImage y = b.convertToFormat(QImage::Format_RGB32).scaled(x.size());
  double sum = 0;
  for (int j = 0; j < x.height(); ++j)
    for (int i = 0; i < x.width(); ++i) {
      const QRgb p = x.pixel(i, j), q = y.pixel(i, j);
      sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
    }
  // Three channels for each pixel, so the result lies between 0 for equal pictures and 255.
  return sum / (3.0 * x.width() * x.height());
}

TEST_F(MediaOnFat, ThumbnailsAreTheFirstFrameOrAnAudioCard) {
  const std::string tmp = testkit::TempDir("media_thumbs");
  for (const char* name : {"clip.mp4", "clip.mkv", "clip.webm", "both.mp4"}) {
    SCOPED_TRACE(name);
    const int32_t i = Find(name);
    TPreviewData d;
    ASSERT_TRUE(Run(i, {ptThumbnail}, d));
    // 320 x 240 keeps its 4:3 within 120 x 120.
    EXPECT_EQ(d.Bitmap.size(), QSize(120, 90));
    const std::string ref = tmp + "/" + name + ".png";
    // The reference is ffmpeg's own first frame at the size of the thumbnail. -nostdin keeps
    // ffmpeg from reading the terminal, and -y replaces an older file without asking.
    ASSERT_TRUE(testkit::Run("ffmpeg -nostdin -loglevel error -y -i " + MediaDir() + "/media/" + name +
                             " -frames:v 1 -vf scale=120:90 " + ref));
    // Two scalers do not give identical pixels, so a mean difference of up to 12 of 255 is
    // accepted.
    EXPECT_LT(Difference(d.Bitmap, QImage(QString::fromStdString(ref))), 12.0);
  }
  // voice.mp4 is sound under a video's name: it gets the card too.
  for (const char* name : {"tone.mp3", "tone.flac", "tone.ogg", "tone.wav", "voice.mp4"}) {
    SCOPED_TRACE(name);
    TPreviewData d;
    ASSERT_TRUE(Run(Find(name), {ptThumbnail}, d));
    ASSERT_EQ(d.Bitmap.size(), QSize(120, 120));
    EXPECT_EQ(d.Bitmap.pixel(2, 2), qRgb(0xF9, 0xF9, 0xF9));
    // The duration is written in the bottom band.
    bool text = false;
    // Any pixel in this part of the band that differs from the ground counts as writing. Both
    // loops stop at the first one.
    for (int y = 94; y < 120 && !text; ++y)
      for (int x = 12; x < 60 && !text; ++x) text = d.Bitmap.pixel(x, y) != qRgb(0xF9, 0xF9, 0xF9);
    EXPECT_TRUE(text);
  }
}

// Checks the same file in three ways: neither details nor a still may come back, not even in part,
// and the player must refuse to open it.
TEST_F(MediaOnFat, TruncatedFilmGivesNothing) {
  const int32_t i = Find("short.mp4");
  TPreviewData d;
  EXPECT_FALSE(Run(i, {ptDetails}, d));
  EXPECT_TRUE(d.Details.empty());
  EXPECT_FALSE(Run(i, {ptThumbnail}, d));
  EXPECT_TRUE(d.Bitmap.isNull());
  // The player reads the stream through its address, so the stream is declared first and therefore
  // ends last.
  TAVStream s;
  s.SetFileIndex(i);
  TAVPlayer player;
  EXPECT_FALSE(player.Open(s.Address("mp4")));
}

TEST(MediaTexts, TimeTexts) {
  struct Case { double s; bool hours; const char* text; } cases[] = {
      {65, false, "01:05"}, {3725, false, "01:02:05"}, {65, true, "00:01:05"}, {0, false, "00:00"},
      {59.6, false, "01:00"}, {-3, false, "00:00"}, {NAN, true, "00:00:00"}, {360000, false, "100:00:00"}};
  // Hours appear when asked for or when needed: 65 gives 01:05 or 00:01:05, and 3725 gives
  // 01:02:05 either way. Seconds are rounded before they are split, so 59.6 becomes 01:00.
  // Negative values and NaN count as zero, and hours may take three digits.
  for (const Case& c : cases) EXPECT_EQ(MediaTimeText(c.s, c.hours).toStdString(), c.text) << c.s;
}

TEST(MediaTexts, StepsAndVolumePictures) {
  struct Step { double from, delta, to; } steps[] = {
      {0.03, -0.05, 0}, {0.98, 0.05, 1}, {0.5, 0.05, 0.55}, {0, -0.05, 0}, {1, 0.05, 1}};
  // The result is held between 0 and 1: 0.03 - 0.05 gives 0, and 0.98 + 0.05 gives 1.
  for (const Step& s : steps) EXPECT_DOUBLE_EQ(MediaStep(s.from, s.delta), s.to) << s.from;
  struct Vol { bool mute; double v; int image; } vols[] = {
      {false, 0.5, 7}, {false, 0, 5}, {false, 1, 8}, {false, 0.2, 6}, {true, 0.8, 4}, {false, 1.0 / 6, 5}};
  // Mute wins over any volume and gives 4. Otherwise the picture rises with the volume from 5 to
  // 8, and one sixth still belongs to the lowest.
  for (const Vol& v : vols) EXPECT_EQ(VolumeImageIndex(v.mute, v.v), v.image) << v.v;
  struct Fit { int row, left, width, label, margin; bool fits; } fits[] = {
      {300, 100, 60, 80, 4, true}, {250, 100, 60, 80, 4, false}, {253, 100, 60, 80, 4, true}, {252, 100, 60, 80, 4, false}};
  // The last two rows fix the limit. With 100 + 60 + 80 and three margins of 4 the sum is 252: a
  // row of 252 is too narrow, and 253 is enough.
  for (const Fit& f : fits) EXPECT_EQ(TimeLabelFits(f.row, f.left, f.width, f.label, f.margin), f.fits) << f.row;
}

TEST(MediaTexts, TagsMatchTheirKeyOnly) {
  const std::vector<std::string> lines = {"TITLE=Song", "titles=no", "artist=", "Album=X=Y"};
  // The key is compared without regard to case, but as a whole, so titles is another key. The
  // value starts after the first equals sign, which gives X=Y for the album. An empty tag and a
  // missing one both give an empty string.
  EXPECT_EQ(MediaTag(lines, "title"), "Song");
  EXPECT_EQ(MediaTag(lines, "artist"), "");
  EXPECT_EQ(MediaTag(lines, "album"), "X=Y");
  EXPECT_EQ(MediaTag(lines, "genre"), "");
}

class MediaFrame : public MediaOnFat {
 protected:
  // Shows a file and waits until the player runs, because opening does not finish inside Preview.
  // A failed wait leaves only this helper and not the test.
  void Open(TfrmPreviewMultimedia& f, const char* name) {
    f.resize(480, 360);
    f.show();
    f.Preview(Find(name), nullptr);
    ASSERT_TRUE(WaitFor([&] { return f.Player()->Playing(); }, 5000)) << name;
  }
};

TEST_F(MediaFrame, PlaybackStartsAndTheBarMoves) {
  TfrmPreviewMultimedia f;
  Open(f, "both.mp4");
  EXPECT_TRUE(f.actPlay->isEnabled());
  // The button shows what a click would do, so it is the pause picture while the film plays.
  EXPECT_EQ(f.PlayImage(), TfrmPreviewMultimedia::imPause);
  EXPECT_FALSE(f.AudioLayoutShown());
  // The bar and the picture are waited for separately, since either may come first.
  EXPECT_TRUE(WaitFor([&] { return f.Track()->Value() > 0; }, 1000));
  EXPECT_TRUE(WaitFor([&] { return !f.View()->Image().isNull(); }, 2000));
  EXPECT_EQ(f.View()->Image().size(), QSize(320, 240));
  const QString total = MediaTimeText(std::stod(Probe("both.mp4").at("format.duration")), false);
  EXPECT_EQ(total, "00:03");
  // The elapsed part changes while the film plays, so only the total at the end is compared.
  EXPECT_TRUE(f.TimeLabel()->text().endsWith("/ " + total)) << f.TimeLabel()->text().toStdString();
  // Clearing must close the player and also bring the button and the bar back to their first
  // state.
  f.ClearPreview();
  EXPECT_FALSE(f.Player()->IsOpen());
  EXPECT_FALSE(f.actPlay->isEnabled());
  EXPECT_EQ(f.Track()->Value(), 0);
}

TEST_F(MediaFrame, SoundInAVideoNamePlaysInTheAudioLayout) {
  TfrmPreviewMultimedia f;
  f.resize(480, 360);
  f.show();
  f.Preview(Find("voice.mp4"), nullptr);
  EXPECT_FALSE(f.AudioLayoutShown());  // chosen by the name first
  ASSERT_TRUE(WaitFor([&] { return f.Player()->Playing(); }, 5000));
  // Once the file is open, what it really holds replaces the guess made from the name.
  EXPECT_TRUE(f.AudioLayoutShown());
}

TEST_F(MediaFrame, EndOfPlaybackAndPlayAgainFromTheStart) {
  TfrmPreviewMultimedia f;
  Open(f, "tone.wav");
  // Forward steps to the end: the player plays out the rest.
  for (int n = 0; n < 19; ++n) f.ForwardClick();
  // Nineteen steps of 0.05 make 0.95. The repeated sum is not exact in floating point, hence the
  // small tolerance.
  EXPECT_NEAR(f.Track()->Value(), 0.95, 1e-9);
  // The end of the file shows as a pause, with the bar at its far end and the play picture back on
  // the button.
  ASSERT_TRUE(WaitFor([&] { return f.Player()->Paused(); }, 3000));
  EXPECT_EQ(f.Track()->Value(), 1);
  EXPECT_EQ(f.PlayImage(), TfrmPreviewMultimedia::imPlay);
  f.PlayClick();
  // Play at the end starts over instead of staying there. Position and bar are read straight after
  // the click, before playback has moved them on.
  EXPECT_LT(f.Player()->Position(), 0.05);
  EXPECT_EQ(f.Track()->Value(), 0);
  EXPECT_TRUE(WaitFor([&] { return f.Player()->Playing(); }, 2000));
}

TEST_F(MediaFrame, StepsAndKeysClampTheBar) {
  TfrmPreviewMultimedia f;
  Open(f, "clip.mkv");
  f.PlayClick();  // pause, so the bar moves only by the steps
  ASSERT_TRUE(f.Player()->Paused());
  struct Case { double from; int key; double to; } cases[] = {
      {0.03, Qt::Key_Left, 0}, {0.98, Qt::Key_Right, 1}, {0.5, Qt::Key_Home, 0}, {0.4, Qt::Key_Right, 0.45}};
  for (const Case& c : cases) {
    f.Track()->SetValue(c.from);
    // The clip lasts three seconds and the bar runs from 0 to 1, so 0.98 stands for 2.94 seconds.
    // Setting the bar moves the player as well.
    EXPECT_NEAR(f.Player()->Position(), 3 * c.from, 0.01);
    // The keys go to the button that holds the focus, which is where a user's key press would
    // arrive.
    QTest::keyClick(f.FocusButton(), static_cast<Qt::Key>(c.key));
    EXPECT_NEAR(f.Track()->Value(), c.to, 1e-9) << c.from;
    EXPECT_NEAR(f.Player()->Position(), 3 * c.to, 0.01) << c.from;
  }
}

// The five volume pictures (muted, then none to three waves) are five
// different pictures, each one more wave than the last.
TEST(MediaVolume, EveryImageHasItsOwnPicture) {
  std::vector<QImage> pictures;
  // Relies on the image numbers being consecutive from the muted picture to the loudest.
  for (int image = TfrmPreviewMultimedia::imVolumeOff; image <= TfrmPreviewMultimedia::imVolumeMax; ++image)
    pictures.push_back(VolumePicture(image, Qt::black, 20));
  // Counts the pixels that are not fully transparent, as a measure of how much is drawn.
  const auto inked = [](const QImage& img) {
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
      for (int x = 0; x < img.width(); ++x) n += qAlpha(img.pixel(x, y)) > 0;
    return n;
  };
  for (size_t i = 0; i < pictures.size(); ++i)
    for (size_t j = i + 1; j < pictures.size(); ++j) EXPECT_NE(pictures[i], pictures[j]) << i << " " << j;
  // Starts at 2 because index 0 is the muted picture, which is not part of the rising order. The
  // first comparison is one wave against none.
  for (size_t i = 2; i < pictures.size(); ++i) EXPECT_GT(inked(pictures[i]), inked(pictures[i - 1])) << i;
}

TEST_F(MediaFrame, VolumeIsSharedByEveryPlayer) {
  TfrmPreviewMultimedia a, b;
  Open(a, "tone.mp3");
  a.VolumeTrack()->SetValue(0.5);
  EXPECT_EQ(a.VolumeImage(), 7);
  EXPECT_TRUE(a.actVolume->text().endsWith("50%")) << a.actVolume->text().toStdString();
  EXPECT_DOUBLE_EQ(a.Player()->Volume(), 0.5);
  // b has opened no file, yet its bar and picture follow at once.
  EXPECT_DOUBLE_EQ(b.VolumeTrack()->Value(), 0.5);
  EXPECT_EQ(b.VolumeImage(), 7);
  QTest::keyClick(a.FocusButton(), Qt::Key_Up);
  // One press of the key raises the shared volume from 0.5 to 0.6.
  EXPECT_NEAR(MediaShared().Volume, 0.6, 1e-9);
  a.VolumeClick();  // mute
  EXPECT_EQ(a.VolumeImage(), 4);
  EXPECT_EQ(b.VolumeImage(), 4);
  // The button shows the picture of its image: the muted one now.
  const QColor ink = a.palette().color(QPalette::ButtonText);
  // Both images need the same pixel format, or the comparison could fail although they look alike.
  EXPECT_EQ(a.actVolume->icon().pixmap(20, 20).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied),
            VolumePicture(4, ink, 20));
  // Mute silences the player but keeps the chosen volume, which is why the second click brings
  // back 0.6.
  EXPECT_DOUBLE_EQ(a.Player()->Volume(), 0);
  a.VolumeClick();
  EXPECT_NEAR(a.Player()->Volume(), 0.6, 1e-9);
  // The volume outlives the frames, so the test leaves it at full for those that follow.
  a.VolumeTrack()->SetValue(1);
}

TEST_F(MediaFrame, NoThumbnailsWhileAFilmPreviews) {
  TPreview preview;
  // The global points at a local object, so it is set back to null at the end of the test while
  // that object still exists.
  Preview = &preview;
  const int32_t clip = Find("clip.mp4");
  {
    TfrmPreviewMultimedia f;
    Open(f, "both.mp4");
    TPreviewMultimedia reader;
    TPreviewData d;
    // Calls the reader directly instead of going through the engine, so the refusal is the
    // reader's own answer.
    EXPECT_FALSE(reader.GetData(clip, "mp4", d, {ptThumbnail}, nullptr));
    EXPECT_TRUE(d.Bitmap.isNull());
    EXPECT_TRUE(preview.ThumbnailsPaused);
    f.ClearPreview();
    // Closing the frame is not enough by itself: the pause is checked only after the opening flag
    // has gone down.
    ASSERT_TRUE(WaitFor([&] { return !MediaShared().FrameOpening; }, 2000));
    EXPECT_FALSE(preview.ThumbnailsPaused);
    TPreviewData again;
    // The same reader and the same file now succeed, so the earlier refusal came from the open
    // film and not from the clip.
    EXPECT_TRUE(reader.GetData(clip, "mp4", again, {ptThumbnail}, nullptr));
    EXPECT_FALSE(again.Bitmap.isNull());
  }
  Preview = nullptr;
}

TEST_F(MediaFrame, ClosingWhileTheThreadReadsNeverHangs) {
  // Each close lands at another point of the thread's reading and decoding.
  TAVStream s;
  // Stream and player are used again in every round, so whatever one close left behind would meet
  // the next open. The stream is declared first and outlives the player.
  s.SetFileIndex(Find("both.mp4"));
  TAVPlayer player;
  for (int n = 0; n < 30; ++n) {
    ASSERT_TRUE(player.Open(s.Address("mp4")));
    player.Play();
    // Waits 0 to 6 milliseconds, changing from round to round. The seek after it gives the thread
    // new work just before the close.
    QTest::qWait(n % 7);
    player.SetPosition(1.5);
    player.Close();
    EXPECT_FALSE(s.SyncCall);  // the thread's caller went with it
  }
}

// Pictures for a person to look at, saved under the build tree's fixture
// folder (screenshots/); run under Xvfb with QT_QPA_PLATFORM=xcb to see the
// real window system. Each must at least show more than two colours.
bool SaveShot(QWidget* w, const char* name) {
  QApplication::processEvents();
  const QString dir = QString::fromUtf8(QM_FIXTURE_CACHE) + "/screenshots";
  QDir().mkpath(dir);
  const QImage img = w->grab().toImage();
  img.save(dir + "/" + name + ".png");
  // Looks at every third pixel in both directions and stops at the third colour. This only rules
  // out an empty or flat picture; the rest is left to the person looking.
  std::set<QRgb> colours;
  for (int y = 0; y < img.height() && colours.size() < 3; y += 3)
    for (int x = 0; x < img.width() && colours.size() < 3; x += 3) colours.insert(img.pixel(x, y));
  return colours.size() >= 3;
}

TEST_F(MediaFrame, Screenshots) {
  {
    TfrmPreviewMultimedia f;
    Open(f, "both.mp4");
    // Waits for a picture as well as for the bar, so the shot shows a film that is under way.
    ASSERT_TRUE(WaitFor([&] { return f.Track()->Value() > 0.2 && !f.View()->Image().isNull(); }, 3000));
    EXPECT_TRUE(SaveShot(&f, "media_video_playing"));
  }
  {
    TfrmPreviewMultimedia f;
    Open(f, "tone.flac");
    ASSERT_TRUE(WaitFor([&] { return f.Track()->Value() > 0.1; }, 3000));
    EXPECT_TRUE(SaveShot(&f, "media_audio_playing"));
  }
  // The thumbnails side by side, as the thumbnail view shows them.
  QImage sheet(4 * 130 + 10, 140, QImage::Format_RGB32);
  sheet.fill(Qt::white);
  QPainter p(&sheet);
  int x = 10;
  for (const char* name : {"tone.mp3", "clip.mp4", "clip.webm", "voice.mp4"}) {
    TPreviewData d;
    Run(Find(name), {ptThumbnail}, d);
    // Centres each thumbnail in its 120 x 120 cell: a still of 120 x 90 is moved down by 15, and a
    // sound card fills the cell.
    p.drawImage(x + (120 - d.Bitmap.width()) / 2, 10 + (120 - d.Bitmap.height()) / 2, d.Bitmap);
    x += 130;
  }
  // The painter is still in scope here, so it is ended by hand before the sheet is turned into a
  // pixmap.
  p.end();
  // SaveShot takes a widget, so the finished sheet is shown in a label of the same size.
  QLabel l;
  l.setPixmap(QPixmap::fromImage(sheet));
  l.resize(sheet.size());
  l.show();
  EXPECT_TRUE(SaveShot(&l, "media_thumbnails"));
}

}  // namespace

}  // namespace qmt_media_test
