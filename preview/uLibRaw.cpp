#include "preview/uLibRaw.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>
#include <libraw/libraw.h>

#include "preview/uPreviewImage.h"

namespace {

struct TJpegError {
  jpeg_error_mgr pub;
  jmp_buf jump;
};

void JpegErrorExit(j_common_ptr c) { longjmp(reinterpret_cast<TJpegError*>(c->err)->jump, 1); }
void JpegQuiet(j_common_ptr) {}

struct TJpegPixels {
  std::vector<uint8_t> rows;
  int width = 0;
  int height = 0;
};

// Plain C-style on purpose: libjpeg leaves through longjmp, so nothing here
// may own memory that a jump would skip; the pixels live in the caller's
// record.
bool DecodeJpegInto(const uint8_t* data, size_t size, TJpegPixels* px) {
  jpeg_decompress_struct cinfo;
  TJpegError err;
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = JpegErrorExit;
  err.pub.output_message = JpegQuiet;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
  if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK ||
      !ImageSizeAllowed(cinfo.image_width, cinfo.image_height) ||
      cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  cinfo.out_color_space = JCS_EXT_RGBX;
  jpeg_start_decompress(&cinfo);
  px->width = static_cast<int>(cinfo.output_width);
  px->height = static_cast<int>(cinfo.output_height);
  const size_t stride = static_cast<size_t>(px->width) * 4;
  px->rows.resize(stride * static_cast<size_t>(px->height));
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = px->rows.data() + stride * cinfo.output_scanline;
    if (jpeg_read_scanlines(&cinfo, &row, 1) != 1) break;
  }
  const bool complete = cinfo.output_scanline == cinfo.output_height;
  if (complete) jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return complete;
}

struct TJpegCheck {
  jpeg_error_mgr pub;
  jmp_buf jump;
  bool corrupt;
  bool ended;
};

void JpegCheckExit(j_common_ptr c) { longjmp(reinterpret_cast<TJpegCheck*>(c->err)->jump, 1); }

// Warnings are what libjpeg says about scan data it had to guess past. An end
// that comes early leaves the rest of the picture grey (a file cut short
// still shows what it holds; what libjpeg says after it is about the end
// marker it puts there itself), and stray bytes just before the end marker
// are padding some cameras write; any other warning means the picture's data
// is not its own.
void JpegCheckMessage(j_common_ptr c, int level) {
  if (level >= 0) return;
  auto* check = reinterpret_cast<TJpegCheck*>(c->err);
  const int code = c->err->msg_code;
  if (code == JWRN_JPEG_EOF) check->ended = true;
  if (check->ended) return;
  if (code == JWRN_EXTRANEOUS_DATA && c->err->msg_parm.i[1] == 0xD9) return;
  check->corrupt = true;
}

void JpegCheckQuiet(j_common_ptr) {}

// Plain C-style for the same reason as the decoder above.
int CheckJpegData(const uint8_t* data, size_t size) {
  jpeg_decompress_struct cinfo;
  TJpegCheck check;
  check.corrupt = false;
  check.ended = false;
  cinfo.err = jpeg_std_error(&check.pub);
  check.pub.error_exit = JpegCheckExit;
  check.pub.emit_message = JpegCheckMessage;
  check.pub.output_message = JpegCheckQuiet;
  // What libjpeg refuses outright (another JPEG family, a broken header) is
  // left to the decoders that follow.
  if (setjmp(check.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return check.corrupt ? 1 : 0;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
  if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) {
    jpeg_destroy_decompress(&cinfo);
    return 0;
  }
  // Every scan is read whole to find its faults, but the smallest picture
  // is what is put together from it.
  cinfo.scale_num = 1;
  cinfo.scale_denom = 8;
  cinfo.dct_method = JDCT_IFAST;
  cinfo.do_fancy_upsampling = FALSE;
  if (cinfo.jpeg_color_space == JCS_YCbCr || cinfo.jpeg_color_space == JCS_GRAYSCALE)
    cinfo.out_color_space = JCS_GRAYSCALE;
  if (!ImageSizeAllowed(cinfo.image_width, 1) || !ImageSizeAllowed(1, cinfo.image_height)) {
    jpeg_destroy_decompress(&cinfo);
    return 0;
  }
  jpeg_start_decompress(&cinfo);
  const size_t stride = static_cast<size_t>(cinfo.output_width) * cinfo.output_components;
  JSAMPARRAY row = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                                              static_cast<JDIMENSION>(stride), 1);
  while (cinfo.output_scanline < cinfo.output_height && !check.corrupt) {
    if (jpeg_read_scanlines(&cinfo, row, 1) != 1) break;
  }
  if (!check.corrupt && cinfo.output_scanline == cinfo.output_height)
    jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return check.corrupt ? 1 : 0;
}

// Frees what the library made, on every road out.
struct TRawHandle {
  libraw_data_t* h = nullptr;
  libraw_processed_image_t* image = nullptr;
  ~TRawHandle() {
    if (image) libraw_dcraw_clear_mem(image);
    if (h) libraw_close(h);
  }
};

}  // namespace

bool DecodeJpeg(const uint8_t* data, size_t size, QImage& out) {
  out = QImage();
  try {
    if (!data || size < 4) return false;
    TJpegPixels px;
    if (!DecodeJpegInto(data, size, &px)) return false;
    QImage img(px.width, px.height, QImage::Format_RGBX8888);
    if (img.isNull()) return false;
    const size_t stride = static_cast<size_t>(px.width) * 4;
    for (int y = 0; y < px.height; ++y)
      std::memcpy(img.scanLine(y), px.rows.data() + stride * static_cast<size_t>(y), stride);
    out = std::move(img);
    return true;
  } catch (const std::exception&) {
    out = QImage();
    return false;
  }
}

bool RgbBytesToImage(const uint8_t* data, uint64_t dataSize, int width, int height, int colors,
                     int bits, QImage& out) {
  out = QImage();
  try {
    if (!data || colors != 3 || bits != 8 || !ImageSizeAllowed(width, height)) return false;
    const uint64_t stride = static_cast<uint64_t>(width) * 3;
    if (dataSize < stride * static_cast<uint64_t>(height)) return false;
    QImage img(width, height, QImage::Format_RGB888);
    if (img.isNull()) return false;
    for (int y = 0; y < height; ++y)
      std::memcpy(img.scanLine(y), data + stride * static_cast<uint64_t>(y), stride);
    out = std::move(img);
    return true;
  } catch (const std::exception&) {
    out = QImage();
    return false;
  }
}

bool TLibRaw::Open(const std::vector<uint8_t>& Buf, QImage& ABitmap, bool AThumbnail) {
  ABitmap = QImage();
  try {
    if (Buf.empty()) return false;
    TRawHandle raw;
    raw.h = libraw_init(0);
    if (!raw.h) return false;
    // The library keeps a pointer to the buffer; it is only read.
    if (libraw_open_buffer(raw.h, const_cast<uint8_t*>(Buf.data()), Buf.size()) != 0)
      return false;
    // The sizes the file claims are checked before the library allocates the
    // sensor data or the developed picture.
    const libraw_image_sizes_t& sz = raw.h->sizes;
    if (!ImageSizeAllowed(sz.raw_width, sz.raw_height) || !ImageSizeAllowed(sz.width, sz.height))
      return false;
    if (AThumbnail) {
      if (libraw_unpack_thumb(raw.h) != 0) return false;
      // The embedded thumbnail is enough; developing the sensor data as well
      // would cost seconds per photo for a picture of 120 pixels.
      raw.image = libraw_dcraw_make_mem_thumb(raw.h, nullptr);
    } else {
      if (libraw_unpack(raw.h) != 0) return false;
      if (libraw_dcraw_process(raw.h) != 0) return false;
      raw.image = libraw_dcraw_make_mem_image(raw.h, nullptr);
    }
    if (!raw.image) return false;
    const libraw_processed_image_t& img = *raw.image;
    if (img.type == LIBRAW_IMAGE_JPEG) return DecodeJpeg(img.data, img.data_size, ABitmap);
    if (img.type == LIBRAW_IMAGE_BITMAP)
      return RgbBytesToImage(img.data, img.data_size, img.width, img.height, img.colors, img.bits,
                             ABitmap);
    return false;
  } catch (const std::exception&) {
    ABitmap = QImage();
    return false;
  }
}

bool RawOpen(const std::vector<uint8_t>& Buf, QImage& ABitmap, bool AThumbnail) {
  static TLibRaw binding;
  return binding.Open(Buf, ABitmap, AThumbnail);
}

bool JpegDataCorrupt(const uint8_t* data, size_t size) {
  if (!data || size < 4 || data[0] != 0xFF || data[1] != 0xD8) return false;
  return CheckJpegData(data, size) != 0;
}
