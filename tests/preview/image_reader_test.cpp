// The picture reader on files made by ImageMagick and FFmpeg: every format
// decodes at its true size, thumbnails fit 120 x 120, and broken or crafted
// files fail cleanly without decoding past their limits.
#include "tests/preview/preview_testkit.h"

#include <array>
#include <QElapsedTimer>

#include "preview/uFfmpegImage.h"
#include "preview/uLibRaw.h"
#include "preview/uPreviewImage.h"

namespace qmt_image_reader_test {

namespace {

std::vector<uint8_t> Fixture(const std::string& name, const std::string& command) {
  const std::string path = testkit::Fixture("preview-" + name, command);
  return path.empty() ? std::vector<uint8_t>() : testkit::ReadFile(path);
}

// A 37 x 23 picture (no two sides alike, so a swap shows) in a format.
std::string Magick(const std::string& format, const std::string& extra = "") {
  return "convert -size 37x23 gradient:red-blue " + extra + " " + format + ":$OUT";
}
std::string Ffmpeg(const std::string& codec, const std::string& pixfmt, const std::string& muxer = "image2pipe") {
  return "ffmpeg -loglevel error -f lavfi -i testsrc=size=37x23:rate=1 -frames:v 1 -c:v " + codec +
         " -pix_fmt " + pixfmt + " -f " + muxer + " -y $OUT";
}

struct FormatCase {
  const char* key;
  std::string command;
  int width = 37;
  int height = 23;
};

bool Decode(const std::string& key, const std::vector<uint8_t>& bytes, TPreviewThreadTypes types, TPreviewData& d) {
  d = TPreviewData();
  d.Data = bytes;
  TPreviewImage reader;
  return reader.GetData(key, d, types, nullptr);
}

TEST(ImageReader, EveryFormatDecodesAtItsSize) {
  const FormatCase cases[] = {
      {"jpg", Magick("JPG")},          {"jpeg", Magick("JPG")},
      {"png", Magick("PNG")},          {"bmp", Magick("BMP")},
      {"dib", Magick("BMP3")},         {"gif", Magick("GIF")},
      {"ico", Magick("ICO")},          {"cur", Magick("CUR")},
      {"tif", Magick("TIFF")},         {"tga", Magick("TGA")},
      {"pbm", Magick("PBM")},          {"pgm", Magick("PGM")},
      {"ppm", Magick("PPM")},          {"pnm", Magick("PNM")},
      {"psd", Magick("PSD")},          {"sgi", Magick("SGI")},
      {"pcx", Magick("PCX")},          {"ras", Magick("SUN")},
      {"sun", Magick("SUN")},          {"dds", Magick("DDS", "-define dds:compression=none")},
      {"dpx", Magick("DPX")},          {"exr", Magick("EXR")},
      {"jp2", Magick("JP2")},
      {"j2k", Magick("J2K")},          {"mng", Magick("MNG")},
      {"pam", Magick("PAM")},          {"pfm", Magick("PFM")},
      {"wbmp", Magick("WBMP")},        {"webp", Magick("WEBP")},
      {"xbm", Magick("XBM")},          {"xpm", Magick("XPM")},
      {"xwd", Magick("XWD")},
      // FFmpeg's QuickDraw decoder reads packed rows only, which a narrow
      // picture does not get.
      {"pict", "convert -size 200x100 gradient:red-blue PICT:$OUT", 200, 100},
      {"qoi", Ffmpeg("qoi", "rgb24")}, {"jls", Ffmpeg("jpegls", "rgb24")},
      {"phm", Ffmpeg("phm", "gbrpf32le")},
      // X-Face pictures are always 48 x 48.
      {"xface", "ffmpeg -loglevel error -f lavfi -i testsrc=size=48x48:rate=1 -frames:v 1 -c:v xface "
                "-pix_fmt monow -f image2pipe -y $OUT", 48, 48},
  };
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(c.key);
    const std::vector<uint8_t> bytes = Fixture(std::string("fmt.") + c.key, c.command);
    ASSERT_FALSE(bytes.empty());
    TPreviewData d;
    ASSERT_TRUE(Decode(c.key, bytes, {ptPreview}, d));
    EXPECT_EQ(d.Bitmap.size(), QSize(c.width, c.height));
  }
}

TEST(ImageReader, DetailsGiveTheSize) {
  const std::vector<uint8_t> bytes = Fixture("fmt.png", Magick("PNG"));
  TPreviewData d;
  ASSERT_TRUE(Decode("png", bytes, {ptPreview, ptDetails}, d));
  ASSERT_EQ(d.Details.size(), 1u);
  ASSERT_EQ(d.Details[0].Items.size(), 3u);
  EXPECT_EQ(d.Details[0].Items[0].Value, "37 x 23");
}

TEST(ImageReader, LargeJpegMakesAThumbnailAndReportsItsFullSize) {
  const std::vector<uint8_t> bytes =
      Fixture("big.jpg", "convert -size 4000x3000 gradient:yellow-navy -quality 85 JPG:$OUT");
  ASSERT_FALSE(bytes.empty());
  TPreviewData d;
  d.Data = bytes;
  TPreviewImage reader;
  int w = 0, h = 0;
  reader.OnThumbnailImageReceived = [&](int32_t W, int32_t H) { w = W; h = H; };
  ASSERT_TRUE(reader.GetData("jpg", d, {ptThumbnail}, nullptr));
  EXPECT_EQ(d.Bitmap.size(), QSize(120, 90));
  EXPECT_EQ(w, 4000);
  EXPECT_EQ(h, 3000);
}

// Above the limit of a whole decode, a JPEG still gets its thumbnail
// (libjpeg decodes it at an eighth of each side) and its preview (at half
// of each side); the details give the photo's own size.
TEST(ImageReader, JpegAboveTheWholeDecodeLimitStillMakesAThumbnailAndAPreview) {
  const std::vector<uint8_t> bytes = Fixture(
      "huge.jpg", "ffmpeg -loglevel error -f lavfi -i color=c=0x3060a0:s=12000x12000 -frames:v 1 -y -f image2 -c:v mjpeg $OUT");
  ASSERT_FALSE(bytes.empty());
  ASSERT_FALSE(ImageSizeAllowed(12000, 12000));
  TPreviewData d;
  d.Data = bytes;
  TPreviewImage reader;
  int w = 0, h = 0;
  reader.OnThumbnailImageReceived = [&](int32_t W, int32_t H) { w = W; h = H; };
  ASSERT_TRUE(reader.GetData("jpg", d, {ptThumbnail}, nullptr));
  EXPECT_EQ(d.Bitmap.size(), QSize(120, 120));
  EXPECT_EQ(w, 12000);
  EXPECT_EQ(h, 12000);
  ASSERT_TRUE(Decode("jpg", bytes, {ptPreview, ptDetails}, d));
  EXPECT_EQ(d.Bitmap.size(), QSize(6000, 6000));
  EXPECT_NEAR(qBlue(d.Bitmap.pixel(3000, 3000)), 0xa0, 4) << "the colour of the photo";
  bool fullSize = false;
  for (const TDetail& g : d.Details)
    for (const auto& item : g.Items) fullSize = fullSize || item.Value.find("12000 x 12000") != std::string::npos;
  EXPECT_TRUE(fullSize) << "the details give the photo's own size";
}

TEST(ImageReader, JpegThroughFfmpegAndLibjpegToo) {
  const std::vector<uint8_t> bytes = Fixture("fmt.jpg", Magick("JPG"));
  QImage viaFfmpeg, viaJpeg;
  ASSERT_TRUE(DecodeWithFfmpeg(bytes, "jpg", viaFfmpeg));
  EXPECT_EQ(viaFfmpeg.size(), QSize(37, 23));
  ASSERT_TRUE(DecodeJpeg(bytes.data(), bytes.size(), viaJpeg));
  EXPECT_EQ(viaJpeg.size(), QSize(37, 23));
  // Both see the same picture: red on the left of the top row.
  EXPECT_GT(qRed(viaJpeg.pixel(0, 0)), 200);
  EXPECT_GT(qRed(viaFfmpeg.pixel(0, 0)), 200);
}

// Radiance HDR has no reader in Qt nor in this FFmpeg: such a file is not
// previewed, and says so by failing, not by a crash.
TEST(ImageReader, FormatWithoutReaderFailsCleanly) {
  const std::vector<uint8_t> bytes = Fixture("fmt.hdr", Magick("HDR"));
  ASSERT_FALSE(bytes.empty());
  TPreviewData d;
  EXPECT_FALSE(Decode("hdr", bytes, {ptPreview}, d));
}

TEST(ImageReader, CorruptFilesFailCleanly) {
  const std::vector<uint8_t> jpg = Fixture("fmt.jpg", Magick("JPG"));
  ASSERT_GT(jpg.size(), 200u);
  std::vector<std::pair<std::string, std::vector<uint8_t>>> bad;
  bad.push_back({"header only", {jpg.begin(), jpg.begin() + 20}});
  std::vector<uint8_t> scrambled = jpg;
  for (size_t i = 2; i < scrambled.size(); i += 3) scrambled[i] ^= 0x5A;
  bad.push_back({"scrambled", scrambled});
  bad.push_back({"empty", {}});
  bad.push_back({"zeros", std::vector<uint8_t>(4096, 0)});
  for (const auto& [what, bytes] : bad) {
    SCOPED_TRACE(what);
    TPreviewData d;
    EXPECT_FALSE(Decode("jpg", bytes, {ptPreview}, d));
    EXPECT_TRUE(d.Bitmap.isNull());
    QImage img;
    EXPECT_FALSE(DecodeJpeg(bytes.data(), bytes.size(), img));
  }
  // A JPEG cut in half may still decode partly in Qt's reader; it must not crash.
  TPreviewData d;
  Decode("jpg", {jpg.begin(), jpg.begin() + jpg.size() / 2}, {ptPreview}, d);
}

// A JPEG whose scan data is another file's bytes (what a carved photo holds
// when its clusters were reused): Qt and FFmpeg draw noise or a blank page
// from it without a word, so the reader refuses it and the user is told it
// cannot be decoded. A photo that merely ends early still shows what it has.
TEST(ImageReader, JpegWithForeignScanDataIsRefused) {
  const std::vector<uint8_t> jpg =
      Fixture("scan.jpg", "convert -size 64x48 gradient:red-blue -quality 90 JPG:$OUT");
  const std::vector<uint8_t> other =
      Fixture("scan-other.png", "convert -size 64x48 plasma:fractal -seed 7 PNG:$OUT");
  ASSERT_GT(jpg.size(), 300u);
  ASSERT_GT(other.size(), 300u);
  size_t scan = 0;
  for (size_t i = 2; i + 3 < jpg.size(); ++i) {
    if (jpg[i] == 0xFF && jpg[i + 1] == 0xDA) {
      scan = i + 2 + ((size_t{jpg[i + 2]} << 8) | jpg[i + 3]);
      break;
    }
  }
  ASSERT_GT(scan, 0u);
  std::vector<uint8_t> foreign(jpg.begin(), jpg.begin() + static_cast<std::ptrdiff_t>(scan));
  const size_t scanBytes = jpg.size() - 2 - scan;
  for (size_t i = 0; i < scanBytes; ++i) foreign.push_back(other[i % other.size()]);
  foreign.push_back(0xFF);
  foreign.push_back(0xD9);
  EXPECT_TRUE(JpegDataCorrupt(foreign.data(), foreign.size()));
  TPreviewData d;
  EXPECT_FALSE(Decode("jpg", foreign, {ptPreview}, d));
  EXPECT_TRUE(d.Bitmap.isNull());
  EXPECT_FALSE(Decode("jpg", foreign, {ptThumbnail}, d));

  EXPECT_FALSE(JpegDataCorrupt(jpg.data(), jpg.size()));
  const std::vector<uint8_t> half(jpg.begin(), jpg.begin() + static_cast<std::ptrdiff_t>(scan + scanBytes / 2));
  EXPECT_FALSE(JpegDataCorrupt(half.data(), half.size()));
  EXPECT_TRUE(Decode("jpg", half, {ptPreview}, d));
  EXPECT_EQ(d.Bitmap.size(), QSize(64, 48));
}

// Windows metafiles made by a small writer of the published record layout:
// a red brush filling the whole window, 2 x 1 inches in the WMF's placeable
// header and 50.8 x 25.4 mm in the EMF's frame, so 192 x 96 at 96 dots an
// inch. ImageMagick (through its own WMF delegate) draws the WMF red too.
// The shape is a rectangle (0x041B) or an ellipse (0x0418) of the window.
std::vector<uint8_t> RedWmf(uint16_t shape = 0x041B, std::array<uint16_t, 4> box = {1440, 2880, 0, 0}) {
  std::vector<uint8_t> b;
  auto w16 = [&](uint16_t v) { b.push_back(v & 0xFF); b.push_back(v >> 8); };
  auto w32 = [&](uint32_t v) { w16(v & 0xFFFF); w16(v >> 16); };
  // Placeable header: key, handle, box 0,0-2880,1440 twips, 1440 a inch.
  w32(0x9AC6CDD7); w16(0); w16(0); w16(0); w16(2880); w16(1440); w16(1440); w32(0);
  uint16_t sum = 0;
  for (size_t i = 0; i < 20; i += 2) sum ^= static_cast<uint16_t>(b[i] | (b[i + 1] << 8));
  w16(sum);
  const size_t headerAt = b.size();
  w16(1); w16(9); w16(0x0300); w32(0); w16(1); w32(7); w16(0);
  auto record = [&](uint16_t fn, std::initializer_list<uint16_t> params) {
    w32(static_cast<uint32_t>(3 + params.size())); w16(fn);
    for (uint16_t p : params) w16(p);
  };
  record(0x020B, {0, 0});        // window origin y, x
  record(0x020C, {1440, 2880});  // window extent y, x
  w32(7); w16(0x02FC); w16(0); w32(0x0000FF); w16(0);  // solid red brush
  record(0x012D, {0});           // select it
  record(shape, {box[0], box[1], box[2], box[3]});  // bottom, right, top, left
  record(0x0000, {});            // end
  const uint32_t words = static_cast<uint32_t>((b.size() - headerAt) / 2);
  for (int i = 0; i < 4; ++i) b[headerAt + 6 + i] = static_cast<uint8_t>(words >> (8 * i));
  return b;
}

std::vector<uint8_t> RedEmf() {
  std::vector<uint8_t> b;
  auto w32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i))); };
  // Header record: bounds in pixels, frame in hundredths of a millimetre,
  // " EMF", version, total bytes (set below), 5 records, 2 handles.
  for (uint32_t v : {1u, 88u, 0u, 0u, 191u, 95u, 0u, 0u, 5080u, 2540u, 0x464D4520u, 0x10000u, 0u, 5u})
    w32(v);
  w32(2);  // two handles, no reserved bits
  for (uint32_t v : {0u, 0u, 0u, 1024u, 768u, 320u, 240u}) w32(v);
  for (uint32_t v : {39u, 24u, 1u, 0u, 0x0000FFu, 0u}) w32(v);   // brush 1: solid red
  for (uint32_t v : {37u, 12u, 1u}) w32(v);                      // select it
  for (uint32_t v : {43u, 24u, 0u, 0u, 192u, 96u}) w32(v);       // rectangle
  for (uint32_t v : {14u, 20u, 0u, 16u, 20u}) w32(v);            // end
  for (int i = 0; i < 4; ++i) b[48 + i] = static_cast<uint8_t>(b.size() >> (8 * i));
  return b;
}

TEST(ImageReader, MetafilesAreDrawnAtTheirOwnSize) {
  const std::vector<uint8_t> wmf = RedWmf();
  const std::string dir = testkit::TempDir("preview-wmf");
  testkit::WriteFile(dir + "/red.wmf", wmf.data(), wmf.size());
  EXPECT_EQ(testkit::Capture("convert " + dir + "/red.wmf -alpha off -format '%[pixel:p{70,35}]' info:"),
            "srgb(255,0,0)");
  const std::pair<const char*, std::vector<uint8_t>> cases[] = {{"wmf", wmf}, {"emf", RedEmf()}};
  for (const auto& [key, bytes] : cases) {
    SCOPED_TRACE(key);
    TPreviewData d;
    ASSERT_TRUE(Decode(key, bytes, {ptPreview, ptDetails}, d));
    EXPECT_NEAR(d.Bitmap.width(), 192, 2);
    EXPECT_NEAR(d.Bitmap.height(), 96, 2);
    const QColor middle = d.Bitmap.pixelColor(d.Bitmap.width() / 2, d.Bitmap.height() / 2);
    EXPECT_EQ(middle.red(), 255);
    EXPECT_EQ(middle.green(), 0);
    EXPECT_EQ(middle.blue(), 0);
    ASSERT_TRUE(Decode(key, bytes, {ptThumbnail}, d));
    EXPECT_LE(d.Bitmap.width(), 120);
    // Cut short or not a metafile at all: nothing drawn, no crash.
    EXPECT_FALSE(Decode(key, {bytes.begin(), bytes.begin() + 30}, {ptPreview}, d));
    EXPECT_FALSE(Decode(key, std::vector<uint8_t>(512, 0x41), {ptPreview}, d));
  }
}

// An ellipse is filled with its brush, as ImageMagick draws it, not left as
// a ring: the corners outside it stay white.
TEST(ImageReader, MetafileEllipseIsFilledWithItsBrush) {
  const std::vector<uint8_t> wmf = RedWmf(0x0418);
  const std::string dir = testkit::TempDir("preview-wmf-ellipse");
  testkit::WriteFile(dir + "/ellipse.wmf", wmf.data(), wmf.size());
  EXPECT_EQ(testkit::Capture("convert " + dir + "/ellipse.wmf -alpha off -format '%[pixel:p{70,35}]' info:"),
            "srgb(255,0,0)");
  for (const TPreviewThreadTypes types : {TPreviewThreadTypes{ptPreview}, TPreviewThreadTypes{ptThumbnail}}) {
    TPreviewData d;
    ASSERT_TRUE(Decode("wmf", wmf, types, d));
    ASSERT_GT(d.Bitmap.width(), 20);
    const QColor middle = d.Bitmap.pixelColor(d.Bitmap.width() / 2, d.Bitmap.height() / 2);
    EXPECT_EQ(middle.rgb(), QColor(255, 0, 0).rgb());
    const QColor quarter = d.Bitmap.pixelColor(d.Bitmap.width() / 4, d.Bitmap.height() / 2);
    EXPECT_EQ(quarter.rgb(), QColor(255, 0, 0).rgb());
    const QColor corner = d.Bitmap.pixelColor(2, 2);
    EXPECT_EQ(corner.rgb(), QColor(255, 255, 255).rgb());
  }
  // An ellipse reaching far past every side, or flat, is drawn inside the
  // picture without writing past it.
  for (const std::array<uint16_t, 4> box : {std::array<uint16_t, 4>{0x7FFF, 0x7FFF, 0x8000, 0x8000},
                                            std::array<uint16_t, 4>{720, 2880, 720, 0}}) {
    TPreviewData d;
    Decode("wmf", RedWmf(0x0418, box), {ptPreview}, d);
    EXPECT_LE(d.Bitmap.width(), 192 + 2);
  }
}

// Headers that claim enormous pictures: refused before any pixel is
// decoded, and quickly (no attempt to allocate the claimed size).
TEST(ImageReader, CraftedSizesAreRefusedBeforeDecoding) {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> crafted;
  // PNG: IHDR of 100000 x 100000.
  std::vector<uint8_t> png = previewkit::Encode(previewkit::Gradient(8, 8), "PNG");
  auto put32 = [](std::vector<uint8_t>& b, size_t at, uint32_t v) {
    b[at] = v >> 24; b[at + 1] = v >> 16; b[at + 2] = v >> 8; b[at + 3] = v;
  };
  put32(png, 16, 100000);
  put32(png, 20, 100000);
  crafted.push_back({"png", png});
  // BMP: 60000 x 60000 at 24 bits.
  std::vector<uint8_t> bmp = previewkit::Encode(previewkit::Gradient(8, 8), "BMP");
  auto putLE32 = [](std::vector<uint8_t>& b, size_t at, uint32_t v) {
    b[at] = v; b[at + 1] = v >> 8; b[at + 2] = v >> 16; b[at + 3] = v >> 24;
  };
  putLE32(bmp, 18, 60000);
  putLE32(bmp, 22, 60000);
  crafted.push_back({"bmp", bmp});
  // JPEG: the frame header claims 65000 x 65000.
  std::vector<uint8_t> jpg = previewkit::Encode(previewkit::Gradient(8, 8), "JPEG");
  for (size_t i = 0; i + 8 < jpg.size(); ++i) {
    if (jpg[i] == 0xFF && jpg[i + 1] == 0xC0) {
      jpg[i + 5] = 0xFD; jpg[i + 6] = 0xE8;  // height
      jpg[i + 7] = 0xFD; jpg[i + 8] = 0xE8;  // width
      break;
    }
  }
  crafted.push_back({"jpg", jpg});
  for (const auto& [key, bytes] : crafted) {
    SCOPED_TRACE(key);
    QElapsedTimer t;
    t.start();
    TPreviewData d;
    EXPECT_FALSE(Decode(key, bytes, {ptPreview}, d));
    QImage viaFfmpeg;
    EXPECT_FALSE(DecodeWithFfmpeg(bytes, key, viaFfmpeg));
    EXPECT_LT(t.elapsed(), 3000);
  }
  QImage img;
  EXPECT_FALSE(DecodeJpeg(jpg.data(), jpg.size(), img));
  EXPECT_FALSE(ImageSizeAllowed(65000, 65000));
  EXPECT_FALSE(ImageSizeAllowed(70000, 10));
  EXPECT_FALSE(ImageSizeAllowed(0, 10));
  EXPECT_TRUE(ImageSizeAllowed(12000, 9000));
}

TEST(ImageReader, AbortStopsTheJob) {
  const std::vector<uint8_t> bytes = Fixture("fmt.png", Magick("PNG"));
  TPreviewData d;
  d.Data = bytes;
  TPreviewImage reader;
  EXPECT_FALSE(reader.GetData("png", d, {ptPreview}, [] { return true; }));
}

}  // namespace

}  // namespace qmt_image_reader_test
