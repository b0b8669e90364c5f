#pragma once
// Byte order of on-disk fields, in its own header so the per-reader records
// included by e_uTypes.h can name it.
#include <cstdint>

enum TByteOrder : uint8_t { boBigEndian, boLittleEndian };
