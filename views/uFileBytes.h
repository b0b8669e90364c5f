#pragma once
// A found file's bytes for a hex pane. What could not be read reaches the
// pane as zeros in the buffer and a range it marks as unread, never as zeros
// that look read: the preview's byte pane and the properties window's
// stream pane read through here.
#include <cstdint>
#include <utility>
#include <vector>

struct TFile;

// Ranges [from, to) of data positions.
using TByteRanges = std::vector<std::pair<int64_t, int64_t>>;

// Reads ASize bytes at AStart of AFile's data (AStream: a stream's index,
// -1 the main data) into AOut, which gets exactly ASize bytes, zeros where
// nothing came. Returns the ranges that could not be read: the part of a
// short answer that lies inside the data's ADataSize bytes, and the sectors
// (of the file's drive, counted from the data's start) the engine could not
// read.
TByteRanges ReadFileBytes(std::vector<uint8_t>& AOut, TFile& AFile, int32_t AStream, int64_t AStart,
                          int64_t ASize, int64_t ADataSize);
