#pragma once
// The LZJB decoder of ZFS: copy-map bytes, literals and two-byte back
// references (6-bit length, 10-bit distance) over a 1 KiB history ring.
#include <cstdint>
#include <vector>

#include "engine/uFunctions.h"

// Decodes the stream in ASource[AStart, AStart + ALength), appending to
// AResult, which ends cut or zero-padded to ASize bytes (left empty when the
// stream gave nothing). Bytes past ASource read as zeros.
void LZJBDecompress(TBytesView ASource, int64_t AStart, int64_t ALength, int64_t ASize, std::vector<uint8_t>& AResult);
