#include "preview/uMetafile.h"

#include <QPainter>
#include <QSize>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "preview/uPreviewImage.h"

#ifdef QM_HAVE_LIBWMF
#include <libwmf/api.h>
#include <libwmf/gd.h>
#include <libwmf/ipa.h>
#include <libwmf/macro.h>
#endif
#ifdef QM_HAVE_EMF2SVG
#include <QByteArray>
#include <QSvgRenderer>
#include <emf2svg.h>
#endif

namespace {

// A metafile says its own size; one larger than a picture may be is drawn
// smaller, keeping its shape.
QSize HeldSize(double width, double height) {
  if (!(width >= 1) || !(height >= 1)) return {};
  double w = width, h = height;
  const double side = IMAGE_MAX_SIDE;
  if (w > side || h > side) {
    const double f = std::min(side / w, side / h);
    w *= f;
    h *= f;
  }
  if (w * h > static_cast<double>(IMAGE_MAX_PIXELS)) {
    const double f = std::sqrt(static_cast<double>(IMAGE_MAX_PIXELS) / (w * h));
    w *= f;
    h *= f;
  }
  const QSize s(std::max(1, static_cast<int>(w)), std::max(1, static_cast<int>(h)));
  return ImageSizeAllowed(s.width(), s.height()) ? s : QSize();
}

bool LooksLikeEmf(const std::vector<uint8_t>& b) {
  // The header record: type 1, then " EMF" at offset 40.
  return b.size() >= 88 && b[0] == 1 && b[1] == 0 && b[2] == 0 && b[3] == 0 &&
         std::memcmp(b.data() + 40, " EMF", 4) == 0;
}

#ifdef QM_HAVE_LIBWMF
// The drawing comes back as a PNG in the library's own memory, without its
// length: the length is where its end chunk ends.
size_t PngLength(const unsigned char* png, size_t limit) {
  static const unsigned char signature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (!png || std::memcmp(png, signature, 8) != 0) return 0;
  size_t at = 8;
  while (at + 12 <= limit) {
    const size_t length = (size_t{png[at]} << 24) | (size_t{png[at + 1]} << 16) |
                          (size_t{png[at + 2]} << 8) | png[at + 3];
    if (length > limit - at - 12) return 0;
    const bool end = std::memcmp(png + at + 4, "IEND", 4) == 0;
    at += 12 + length;
    if (end) return at;
  }
  return 0;
}

// libwmf's picture device draws an ellipse's outline but leaves its inside
// unpainted whatever the brush (its full-turn pie fill paints nothing), so a
// filled circle showed as a ring over what lay below it. The inside is
// painted here, into the device's own pixels at the moment the record is
// played, and the library's outline goes over it. Only a solid brush is
// painted: hatches and patterns keep what the library draws.
using TWmfArcDraw = void (*)(wmfAPI*, wmfDrawArc_t*);

// What the ellipse filler needs while a metafile plays: the library's own
// ellipse drawing, and how many pixels may still be painted. A metafile of
// endless picture-sized ellipses would otherwise keep the preview busy; past
// the budget only the library's outlines are drawn.
constexpr int64_t kFillBudgetPictures = 64;
constexpr int64_t kFillBudgetPixels = int64_t{256} << 20;

struct TWmfFill {
  TWmfArcDraw Original = nullptr;
  int64_t PixelsLeft = 0;
};

void FillWmfEllipse(wmfAPI* api, wmfDrawArc_t* arc) {
  auto* fill = static_cast<TWmfFill*>(api->user_data);
  const TWmfArcDraw original = fill ? fill->Original : nullptr;
  wmf_gd_t* device = WMF_GD_GetData(api);
  wmfBrush* brush = arc && arc->dc ? WMF_DC_BRUSH(arc->dc) : nullptr;
  // While the record plays, the device's picture is the first field of its
  // private data (libwmf 0.2 hands it out as gd_image only when the play
  // ends); its pixels are one block of width x height.
  void* picture = device ? (device->gd_image ? device->gd_image
                                             : device->gd_data ? *static_cast<void**>(device->gd_data) : nullptr)
                         : nullptr;
  int* pixels = picture ? wmf_gd_image_pixels(picture) : nullptr;
  const double spanX = static_cast<double>(device ? device->bbox.BR.x - device->bbox.TL.x : 0);
  const double spanY = static_cast<double>(device ? device->bbox.BR.y - device->bbox.TL.y : 0);
  if (fill && fill->PixelsLeft > 0 && pixels && brush && WMF_BRUSH_STYLE(brush) == BS_SOLID && spanX > 0 && spanY > 0 &&
      device->width > 0 && device->height > 0 && device->width <= IMAGE_MAX_SIDE &&
      device->height <= IMAGE_MAX_SIDE) {
    const int w = static_cast<int>(device->width), h = static_cast<int>(device->height);
    // Metafile units to the device's pixels, as the device maps its own.
    auto toX = [&](double x) { return (x - device->bbox.TL.x) / spanX * w; };
    auto toY = [&](double y) { return (y - device->bbox.TL.y) / spanY * h; };
    const double left = toX(arc->TL.x), top = toY(arc->TL.y), right = toX(arc->BR.x), bottom = toY(arc->BR.y);
    const bool finite = std::isfinite(left) && std::isfinite(top) && std::isfinite(right) && std::isfinite(bottom);
    const QRectF box = finite ? QRectF(QPointF(left, top), QPointF(right, bottom)).normalized() : QRectF();
    // Only the part of the picture the ellipse covers is looked at, so a
    // metafile of many small shapes costs what its shapes cover.
    const QRect area = box.intersected(QRectF(0, 0, w, h)).toAlignedRect().intersected(QRect(0, 0, w, h));
    if (!area.isEmpty() && box.width() > 0 && box.height() > 0) {
      fill->PixelsLeft -= int64_t{area.width()} * area.height();
      const wmfRGB* colour = WMF_BRUSH_COLOR(brush);
      // The device keeps 7-bit alpha (0 opaque) above red, green, blue.
      const int value = (int{colour->r} << 16) | (int{colour->g} << 8) | int{colour->b};
      // Row by row, the pixels whose centres lie inside the ellipse.
      const QPointF centre = box.center();
      const double rx = box.width() / 2, ry = box.height() / 2;
      for (int y = area.top(); y <= area.bottom(); ++y) {
        const double dy = (y + 0.5 - centre.y()) / ry;
        if (dy * dy > 1) continue;
        const double half = rx * std::sqrt(1 - dy * dy);
        // Clamped as doubles: an ellipse far wider than the picture gives
        // ends no int holds.
        const int from = static_cast<int>(std::clamp(std::ceil(centre.x() - half - 0.5), double(area.left()),
                                                     double(area.right()) + 1));
        const int to = static_cast<int>(std::clamp(std::floor(centre.x() + half - 0.5), double(area.left()) - 1,
                                                   double(area.right())));
        int* line = pixels + static_cast<size_t>(y) * static_cast<size_t>(w);
        for (int x = from; x <= to; ++x) line[x] = value;
      }
    }
  }
  if (original) original(api, arc);
}

bool DrawWmf(const std::vector<uint8_t>& bytes, QImage& out) {
  if (bytes.size() < 18 || bytes.size() > static_cast<size_t>(INT32_MAX)) return false;
  wmfAPI* api = nullptr;
  wmfAPI_Options options{};
  options.function = wmf_gd_function;
  const unsigned long flags =
      WMF_OPT_FUNCTION | WMF_OPT_IGNORE_NONFATAL | WMF_OPT_NO_ERROR | WMF_OPT_NO_DEBUG;
  if (wmf_api_create(&api, flags, &options) != wmf_E_None) {
    if (api) wmf_api_destroy(api);
    return false;
  }
  TWmfFill fill;
  if (auto* functions = static_cast<wmfFunctionReference*>(api->function_reference)) {
    fill.Original = functions->draw_ellipse;
    api->user_data = &fill;
    functions->draw_ellipse = FillWmfEllipse;
  }
  // The library reads through a pointer it never writes through.
  std::vector<uint8_t> copy(bytes);
  QImage img;
  wmfD_Rect box{};
  unsigned int width = 0, height = 0;
  if (wmf_mem_open(api, copy.data(), static_cast<long>(copy.size())) == wmf_E_None) {
    if (wmf_scan(api, 0, &box) == wmf_E_None &&
        wmf_display_size(api, &width, &height, 96, 96) == wmf_E_None) {
      const QSize size = HeldSize(width, height);
      wmf_gd_t* device = WMF_GD_GetData(api);
      if (size.isValid() && device && (device->flags & WMF_GD_SUPPORTS_PNG)) {
        device->type = wmf_gd_png;
        device->flags |= WMF_GD_OUTPUT_MEMORY;
        device->memory = nullptr;
        device->width = static_cast<unsigned int>(size.width());
        device->height = static_cast<unsigned int>(size.height());
        device->bbox = box;
        fill.PixelsLeft = std::min(kFillBudgetPictures * size.width() * size.height(), kFillBudgetPixels);
        if (wmf_play(api, 0, &box) == wmf_E_None && device->memory) {
          // A PNG of the picture's size is never larger than its raw
          // pixels plus the chunk overhead.
          const auto* png = reinterpret_cast<const unsigned char*>(device->memory);
          const size_t limit = size_t{4} * size.width() * size.height() + (size_t{1} << 20);
          const size_t length = PngLength(png, limit);
          if (length > 0)
            img.loadFromData(png, static_cast<int>(std::min<size_t>(length, INT32_MAX)), "PNG");
        }
      }
    }
    wmf_mem_close(api);
  }
  // The PNG's memory belongs to the library and goes with it.
  wmf_api_destroy(api);
  if (img.isNull()) return false;
  out = std::move(img);
  return true;
}
#endif

#ifdef QM_HAVE_EMF2SVG
bool DrawEmf(const std::vector<uint8_t>& bytes, QImage& out) {
  if (!LooksLikeEmf(bytes) || bytes.size() > static_cast<size_t>(INT32_MAX)) return false;
  std::vector<char> copy(bytes.begin(), bytes.end());
  char emptyPrefix[] = "";
  generatorOptions options{};
  options.nameSpace = emptyPrefix;
  options.svgDelimiter = true;
  options.emfplus = true;
  char* svg = nullptr;
  size_t svgSize = 0;
  const int converted = emf2svg(copy.data(), copy.size(), &svg, &svgSize, &options);
  QByteArray text;
  if (svg) {
    if (converted) text = QByteArray(svg, static_cast<qsizetype>(std::min(svgSize, std::strlen(svg))));
    std::free(svg);
  }
  if (!converted || text.isEmpty()) return false;
  QSvgRenderer renderer(text);
  if (!renderer.isValid()) return false;
  const QSize size = HeldSize(renderer.defaultSize().width(), renderer.defaultSize().height());
  if (!size.isValid()) return false;
  QImage img(size, QImage::Format_ARGB32_Premultiplied);
  if (img.isNull()) return false;
  img.fill(Qt::white);
  QPainter painter(&img);
  renderer.render(&painter);
  painter.end();
  out = std::move(img);
  return true;
}
#endif

}  // namespace

bool MetafileToImage(const std::vector<uint8_t>& ABytes, const std::string& AExt, QImage& AOut) {
  AOut = QImage();
  const bool emf = LooksLikeEmf(ABytes) || (AExt == "emf" && ABytes.size() < 88);
#ifdef QM_HAVE_EMF2SVG
  if (emf) return DrawEmf(ABytes, AOut);
#endif
#ifdef QM_HAVE_LIBWMF
  if (!emf) return DrawWmf(ABytes, AOut);
#endif
  (void)emf;
  return false;
}
