#pragma once
// Whether a JPEG file decodes whole and clean: the structure walk of a
// carved or striped file follows segments and markers, but only entropy
// decoding shows scan data that came from another file or another member.
#include <cstddef>
#include <cstdint>

enum class TJpegCheck : uint8_t {
  Clean,    // every scanline decoded, without a warning
  Corrupt,  // the decoder stopped, or warned of corrupt data (the bytes are not the picture's)
  Untried,  // too large a picture to decode within bounds, or no JPEG header: says nothing
};

TJpegCheck CheckJpegDecodes(const uint8_t* AData, size_t ASize);
