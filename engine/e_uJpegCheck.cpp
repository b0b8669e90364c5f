#include "engine/e_uJpegCheck.h"

#include <csetjmp>
#include <cstdio>
#include <exception>
#include <vector>

#include <jpeglib.h>

namespace {

// A picture this large is not decoded: a progressive one holds all its
// coefficients at once, and a hostile header may ask for any size.
constexpr uint64_t kMaxPixels = uint64_t{40} << 20;

struct TJpegError {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
};

void JpegErrorExit(j_common_ptr c) { std::longjmp(reinterpret_cast<TJpegError*>(c->err)->jump, 1); }
// Warnings are counted by the library (num_warnings); none is printed.
void JpegQuiet(j_common_ptr) {}

// Plain C-style on purpose: libjpeg leaves through longjmp, so nothing
// inside the jump's reach owns memory; the row lives in the caller.
TJpegCheck Decode(const uint8_t* data, size_t size, std::vector<uint8_t>& row) {
  jpeg_decompress_struct cinfo;
  TJpegError err;
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = JpegErrorExit;
  err.pub.output_message = JpegQuiet;
  bool started = false;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return started ? TJpegCheck::Corrupt : TJpegCheck::Untried;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
  if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK ||
      uint64_t{cinfo.image_width} * cinfo.image_height > kMaxPixels) {
    jpeg_destroy_decompress(&cinfo);
    return TJpegCheck::Untried;
  }
  started = true;
  jpeg_start_decompress(&cinfo);
  const size_t stride = static_cast<size_t>(cinfo.output_width) * static_cast<size_t>(cinfo.output_components);
  if (row.size() < stride) row.resize(stride);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW r = row.data();
    if (jpeg_read_scanlines(&cinfo, &r, 1) != 1) break;
  }
  const bool complete = cinfo.output_scanline == cinfo.output_height;
  if (complete) jpeg_finish_decompress(&cinfo);
  const bool warned = err.pub.num_warnings > 0;
  jpeg_destroy_decompress(&cinfo);
  return complete && !warned ? TJpegCheck::Clean : TJpegCheck::Corrupt;
}

}  // namespace

TJpegCheck CheckJpegDecodes(const uint8_t* AData, size_t ASize) {
  if (!AData || ASize < 4) return TJpegCheck::Untried;
  try {
    std::vector<uint8_t> row;
    // A row's width is bounded by the header check: at most 65535 pixels.
    row.reserve(65535 * 4);
    return Decode(AData, ASize, row);
  } catch (const std::exception&) {
    return TJpegCheck::Untried;
  }
}
