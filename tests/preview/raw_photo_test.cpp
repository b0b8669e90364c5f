// Camera RAW photos through LibRaw. No Debian tool writes a RAW file, so a
// small writer here makes a DNG (a TIFF with the DNG tags): its raw image is
// a 16-bit Bayer mosaic in a sub-directory and its first directory holds a
// JPEG preview made by ImageMagick, as cameras store them.
#include "tests/preview/preview_testkit.h"

#include <cstring>

#include "preview/uLibRaw.h"
#include "preview/uPreviewImage.h"

namespace qmt_raw_photo_test {

namespace {

// Builds small DNG files in memory and checks how they are decoded, both directly through RawOpen
// and through the picture reader. The writer only appends, and each Add call returns the offset of
// what it wrote, because TIFF refers to its parts by file offset. Parts must therefore be added
// before whatever points at them: MakeDng writes the pixel data, then the raw directory, then the
// main directory, and last patches the header. RawOpen's last argument chooses the embedded
// preview (true) or the developed photo (false), and the two differ in size so that a test can
// tell them apart.
class TiffWriter {
 public:
  // count is the number of values, not of bytes: three shorts have count 3 and six bytes. AddIfd
  // goes by the byte length to decide where the value is stored.
  struct Entry {
    uint16_t tag, type;
    uint32_t count;
    std::vector<uint8_t> value;  // little-endian bytes
  };
  static Entry Short(uint16_t tag, std::vector<uint16_t> v) {
    Entry e{tag, 3, static_cast<uint32_t>(v.size()), {}};
    for (uint16_t x : v) { e.value.push_back(x & 0xFF); e.value.push_back(x >> 8); }
    return e;
  }
  static Entry Long(uint16_t tag, std::vector<uint32_t> v) {
    Entry e{tag, 4, static_cast<uint32_t>(v.size()), {}};
    for (uint32_t x : v) for (int i = 0; i < 4; ++i) e.value.push_back((x >> (8 * i)) & 0xFF);
    return e;
  }
  static Entry Byte(uint16_t tag, std::vector<uint8_t> v) { return {tag, 1, static_cast<uint32_t>(v.size()), v}; }
  // TIFF counts the closing zero, so "Test Camera" with its 11 characters has count 12.
  static Entry Ascii(uint16_t tag, const std::string& s) {
    std::vector<uint8_t> v(s.begin(), s.end());
    v.push_back(0);
    return {tag, 2, static_cast<uint32_t>(v.size()), v};
  }
  // One value is a numerator and a denominator, eight bytes together, so nine pairs give count 9
  // and 72 bytes. The cast to unsigned makes a negative number come out as its two's complement
  // bytes.
  static Entry SRational(uint16_t tag, std::vector<std::pair<int32_t, int32_t>> v) {
    Entry e{tag, 10, static_cast<uint32_t>(v.size()), {}};
    for (auto [n, d] : v)
      for (int32_t x : {n, d}) for (int i = 0; i < 4; ++i) e.value.push_back((static_cast<uint32_t>(x) >> (8 * i)) & 0xFF);
    return e;
  }
  // Appends a directory; entries whose value exceeds four bytes get it
  // placed after the directory. Returns the directory's offset.
  uint32_t AddIfd(std::vector<Entry> entries) {
    // TIFF wants the entries in ascending tag order; sorting here lets callers list them freely.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
    Align();
    const uint32_t at = static_cast<uint32_t>(out.size());
    // Long values start after the entry count (2 bytes), the 12-byte entries and the
    // next-directory offset (4). The main directory has 18 entries, so its first long value lies
    // at + 222.
    const uint32_t extraAt = at + 2 + 12 * static_cast<uint32_t>(entries.size()) + 4;
    std::vector<uint8_t> extra;
    Put16(static_cast<uint16_t>(entries.size()));
    for (const Entry& e : entries) {
      Put16(e.tag);
      Put16(e.type);
      Put32(e.count);
      if (e.value.size() <= 4) {
        // A short value sits in the entry itself, from its first byte on, with zeros behind it.
        for (size_t i = 0; i < 4; ++i) out.push_back(i < e.value.size() ? e.value[i] : 0);
      } else {
        Put32(extraAt + static_cast<uint32_t>(extra.size()));
        extra.insert(extra.end(), e.value.begin(), e.value.end());
        // Keeps the next value on an even offset, as TIFF requires: a 9-byte string takes 10
        // bytes.
        if (extra.size() & 1) extra.push_back(0);
      }
    }
    // Zero ends the chain of directories. The raw directory is not in that chain; the main one
    // reaches it through tag 330.
    Put32(0);
    out.insert(out.end(), extra.begin(), extra.end());
    return at;
  }
  uint32_t AddBlob(const std::vector<uint8_t>& b) {
    Align();
    const uint32_t at = static_cast<uint32_t>(out.size());
    out.insert(out.end(), b.begin(), b.end());
    return at;
  }
  void Patch32(uint32_t at, uint32_t v) { for (int i = 0; i < 4; ++i) out[at + i] = (v >> (8 * i)) & 0xFF; }
  // Little-endian mark, the TIFF number 42 and the first directory's offset. Since blobs are added
  // first, offset 8 holds pixel data, and MakeDng must overwrite the last four bytes.
  std::vector<uint8_t> out{'I', 'I', 42, 0, 8, 0, 0, 0};

 private:
  void Align() { while (out.size() & 3) out.push_back(0); }
  void Put16(uint16_t v) { out.push_back(v & 0xFF); out.push_back(v >> 8); }
  void Put32(uint32_t v) { for (int i = 0; i < 4; ++i) out.push_back((v >> (8 * i)) & 0xFF); }
};

struct DngOptions {
  uint32_t width = 64, height = 48;
  // Changes only the width tag; the mosaic keeps its true size.
  uint32_t claimedWidth = 0;  // 0: the true width
  bool breakPreview = false;
};

std::vector<uint8_t> MakeDng(const std::vector<uint8_t>& previewJpeg, int previewW, int previewH,
                             const DngOptions& o = {}) {
  using W = TiffWriter;
  TiffWriter t;
  // The mosaic: RGGB cells, a horizontal ramp in red, a vertical one in blue.
  std::vector<uint8_t> mosaic;
  for (uint32_t y = 0; y < o.height; ++y)
    for (uint32_t x = 0; x < o.width; ++x) {
      const bool r = (y % 2 == 0) && (x % 2 == 0), b = (y % 2 == 1) && (x % 2 == 1);
      // Values must fit 16 bits. At 64 x 48 the largest red is 4000 + 62 * 900 = 59800 and the
      // largest blue 4000 + 47 * 1200 = 60400; a noticeably larger picture needs smaller steps.
      const uint16_t v = r ? 4000 + x * 900 : b ? 4000 + y * 1200 : 20000;
      mosaic.push_back(v & 0xFF);
      mosaic.push_back(v >> 8);
    }
  std::vector<uint8_t> jpeg = previewJpeg;
  // The two bytes of the JPEG start marker stay, so the data still begins like a JPEG but cannot
  // be decoded.
  if (o.breakPreview) std::fill(jpeg.begin() + 2, jpeg.end(), 0x11);
  // The mosaic starts at 8, right after the header, and takes 64 * 48 * 2 = 6144 bytes, which puts
  // the JPEG at 6152.
  const uint32_t mosaicAt = t.AddBlob(mosaic);
  const uint32_t jpegAt = t.AddBlob(jpeg);
  // One uncompressed strip holds all rows. The pattern 0, 1, 1, 2 in tag 33422 means RGGB and must
  // match the cells written above.
  const uint32_t rawIfd = t.AddIfd({
      W::Long(254, {0}), W::Long(256, {o.claimedWidth ? o.claimedWidth : o.width}), W::Long(257, {o.height}),
      W::Short(258, {16}), W::Short(259, {1}), W::Short(262, {32803}), W::Long(273, {mosaicAt}),
      W::Short(277, {1}), W::Long(278, {o.height}), W::Long(279, {static_cast<uint32_t>(mosaic.size())}),
      W::Short(284, {1}), W::Short(33421, {2, 2}), W::Byte(33422, {0, 1, 1, 2}),
      W::Long(50717, {65535}),
  });
  const uint32_t mainIfd = t.AddIfd({
      W::Long(254, {1}), W::Long(256, {static_cast<uint32_t>(previewW)}),
      W::Long(257, {static_cast<uint32_t>(previewH)}), W::Short(258, {8, 8, 8}), W::Short(259, {7}),
      W::Short(262, {6}), W::Ascii(271, "Quenmark"), W::Ascii(272, "Test Camera"), W::Long(273, {jpegAt}),
      W::Short(277, {3}), W::Long(278, {static_cast<uint32_t>(previewH)}),
      W::Long(279, {static_cast<uint32_t>(jpeg.size())}), W::Long(330, {rawIfd}),
      W::Byte(50706, {1, 4, 0, 0}), W::Byte(50707, {1, 1, 0, 0}), W::Ascii(50708, "Quenmark Test Camera"),
      W::SRational(50721, {{10000, 10000}, {0, 10000}, {0, 10000}, {0, 10000}, {10000, 10000},
                           {0, 10000}, {0, 10000}, {0, 10000}, {10000, 10000}}),
      W::Short(50778, {21}),
  });
  t.Patch32(4, mainIfd);
  return t.out;
}

std::vector<uint8_t> PreviewJpeg() {
  const std::string path = testkit::Fixture(
      "preview-raw-thumb.jpg", "convert -size 40x30 gradient:orange-purple -quality 90 JPG:$OUT");
  return path.empty() ? std::vector<uint8_t>() : testkit::ReadFile(path);
}

TEST(RawPhoto, DngThumbnailIsTheEmbeddedJpeg) {
  const std::vector<uint8_t> jpeg = PreviewJpeg();
  ASSERT_FALSE(jpeg.empty());
  const std::vector<uint8_t> dng = MakeDng(jpeg, 40, 30);
  QImage thumb;
  ASSERT_TRUE(RawOpen(dng, thumb, true));
  EXPECT_EQ(thumb.size(), QSize(40, 30));
  // The picture is the preview's: orange at the top.
  const QRgb top = thumb.pixel(20, 1);
  // The bounds are loose because JPEG is lossy; pure orange is 255, 165, 0.
  EXPECT_GT(qRed(top), 200);
  EXPECT_LT(qBlue(top), 80);
}

TEST(RawPhoto, DngDevelopsAtTheSensorSize) {
  const std::vector<uint8_t> dng = MakeDng(PreviewJpeg(), 40, 30);
  QImage full;
  ASSERT_TRUE(RawOpen(dng, full, false));
  EXPECT_EQ(full.size(), QSize(64, 48));
}

TEST(RawPhoto, ReaderSendsRawKeysToTheLibrary) {
  const std::vector<uint8_t> dng = MakeDng(PreviewJpeg(), 40, 30);
  TPreviewData d;
  d.Data = dng;
  TPreviewImage reader;
  ASSERT_TRUE(reader.GetData("nef", d, {ptThumbnail}, nullptr));
  EXPECT_EQ(d.Bitmap.size(), QSize(40, 30));
  // A fresh record, so that nothing of the thumbnail job can satisfy the checks below.
  d = TPreviewData();
  d.Data = dng;
  ASSERT_TRUE(reader.GetData("nef", d, {ptPreview, ptDetails}, nullptr));
  EXPECT_EQ(d.Bitmap.size(), QSize(64, 48));
  ASSERT_EQ(d.Details.size(), 1u);
  EXPECT_EQ(d.Details[0].Items[0].Value, "64 x 48");
}

// A TIFF-based RAW the library does not take (here a plain TIFF under a
// camera's extension) still holds a TIFF picture: the platform's reader
// shows it.
TEST(RawPhoto, ARawTheLibraryRefusesFallsBackToTheTiffReader) {
  const std::vector<uint8_t> tiff = previewkit::Encode(previewkit::Gradient(37, 23), "TIFF");
  ASSERT_FALSE(tiff.empty());
  QImage viaLibrary;
  // If the library took this file, the test would pass without ever reaching the fallback.
  ASSERT_FALSE(RawOpen(tiff, viaLibrary, true)) << "the case needs a TIFF the library refuses";
  TPreviewData d;
  d.Data = tiff;
  TPreviewImage reader;
  ASSERT_TRUE(reader.GetData("nef", d, {ptThumbnail}, nullptr));
  EXPECT_EQ(d.Bitmap.size(), QSize(37, 23));
}

// A request for the thumbnail does not turn to developing the photo when the embedded JPEG is
// broken: it fails and leaves the image null.
TEST(RawPhoto, BrokenThumbnailFailsEvenThoughThePhotoDevelops) {
  DngOptions o;
  o.breakPreview = true;
  const std::vector<uint8_t> dng = MakeDng(PreviewJpeg(), 40, 30, o);
  QImage img;
  EXPECT_FALSE(RawOpen(dng, img, true));
  EXPECT_TRUE(img.isNull());
  EXPECT_TRUE(RawOpen(dng, img, false));
}

TEST(RawPhoto, BadInputGivesNoPicture) {
  const std::vector<uint8_t> dng = MakeDng(PreviewJpeg(), 40, 30);
  DngOptions huge;
  huge.claimedWidth = 70000;  // more than any sensor: refused before unpacking
  // MakeDng writes the directories last, so in the "header only" and "cut" cases the header's
  // offset points past the end of the data.
  const std::vector<std::pair<std::string, std::vector<uint8_t>>> cases = {
      {"empty", {}},
      {"garbage", std::vector<uint8_t>(5000, 0x42)},
      {"header only", {dng.begin(), dng.begin() + 8}},
      {"cut", {dng.begin(), dng.begin() + dng.size() / 3}},
      {"huge", MakeDng(PreviewJpeg(), 40, 30, huge)},
  };
  for (const auto& [what, bytes] : cases) {
    SCOPED_TRACE(what);
    QImage img;
    EXPECT_FALSE(RawOpen(bytes, img, false));
    // A file cut after its preview may still give the preview; the rest not.
    if (what != "cut") {
      EXPECT_FALSE(RawOpen(bytes, img, true));
    }
  }
}

// The arguments after the size are width, height, channels and bits. Rows are packed without
// padding: 2 * 2 * 3 = 12 bytes, and the second row starts at byte 6.
TEST(RawPhoto, DevelopedBytesAreCheckedAgainstTheirClaimedLayout) {
  const std::vector<uint8_t> rgb = {255, 0, 0, 0, 255, 0, 0, 0, 255, 9, 9, 9};  // 2 x 2
  QImage img;
  ASSERT_TRUE(RgbBytesToImage(rgb.data(), rgb.size(), 2, 2, 3, 8, img));
  EXPECT_EQ(img.pixel(0, 0), qRgb(255, 0, 0));
  EXPECT_EQ(img.pixel(1, 0), qRgb(0, 255, 0));
  EXPECT_EQ(img.pixel(0, 1), qRgb(0, 0, 255));
  EXPECT_FALSE(RgbBytesToImage(rgb.data(), rgb.size() - 1, 2, 2, 3, 8, img));  // short data
  EXPECT_FALSE(RgbBytesToImage(rgb.data(), rgb.size(), 2, 2, 1, 8, img));      // one channel
  EXPECT_FALSE(RgbBytesToImage(rgb.data(), rgb.size(), 2, 2, 3, 16, img));     // 16 bits
  EXPECT_FALSE(RgbBytesToImage(rgb.data(), rgb.size(), 0, 2, 3, 8, img));
  // The layout needs 14700000000 bytes, more than the claimed 4294967295. In 32-bit arithmetic the
  // product would wrap to 1815098112 and seem to fit.
  EXPECT_FALSE(RgbBytesToImage(rgb.data(), 0xFFFFFFFFull, 70000, 70000, 3, 8, img));
  // The first call filled the image, so a refusal must also clear it.
  EXPECT_TRUE(img.isNull());
}

}  // namespace

}  // namespace qmt_raw_photo_test
