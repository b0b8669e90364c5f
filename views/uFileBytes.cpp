#include "views/uFileBytes.h"

#include <algorithm>
#include <cstring>

#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"

namespace {

// The engine counts the unread bytes of an answer but not where they lie:
// halve the range, reading again only the halves that lost bytes, down to
// one sector. A reader reads whole clusters and counts a lost sector of the
// cluster in every answer from it, so a sector is taken as lost only when
// its bytes came back as the zeros that stand for what was not read: one
// with a byte that is not zero was read. A sector that failed once is
// answered from the run's record of failed sectors, so the device is not
// asked again. first holds the answer for [from, to) already read.
void FindLostSectors(TByteRanges& lost, TFile& f, int32_t stream, int64_t from, int64_t to,
                     const std::vector<uint8_t>& first, int64_t unit) {
  TByteRanges todo{{from, to}};
  std::vector<uint8_t> bytes;
  bool isFirst = true;
  // Each piece read is at least one sector, and only pieces that lost bytes
  // are split: a bound of twice the sectors of the range.
  for (int64_t budget = 2 * ((to - from) / unit + 2); !todo.empty() && budget > 0; --budget) {
    const auto [a, b] = todo.back();
    todo.pop_back();
    if (isFirst) {
      bytes.assign(first.begin(), first.begin() + std::min<int64_t>(static_cast<int64_t>(first.size()), b - a));
      isFirst = false;
    } else {
      bytes.clear();
      General->GetFileData(bytes, f, a, b - a, stream);
      if (General->LastUnreadBytes <= 0 && static_cast<int64_t>(bytes.size()) >= b - a) continue;
    }
    if (a / unit == (b - 1) / unit) {
      const int64_t have = std::min<int64_t>(static_cast<int64_t>(bytes.size()), b - a);
      if (std::all_of(bytes.begin(), bytes.begin() + have, [](uint8_t x) { return x == 0; }))
        lost.emplace_back(a, b);
      else if (a + have < b)
        lost.emplace_back(a + have, b);
      continue;
    }
    // Split on a sector boundary of the data.
    int64_t mid = a + (b - a) / 2;
    mid -= mid % unit;
    if (mid <= a) mid = a - a % unit + unit;
    todo.emplace_back(mid, b);
    todo.emplace_back(a, mid);
  }
  // Out of budget: what is left counts as lost rather than as read.
  lost.insert(lost.end(), todo.begin(), todo.end());
}

}  // namespace

TByteRanges ReadFileBytes(std::vector<uint8_t>& AOut, TFile& AFile, int32_t AStream, int64_t AStart,
                          int64_t ASize, int64_t ADataSize) {
  TByteRanges lost;
  AOut.assign(static_cast<size_t>(std::max<int64_t>(ASize, 0)), 0);
  if (!General || ASize <= 0 || AStart < 0) return lost;
  std::vector<uint8_t> bytes;
  General->GetFileData(bytes, AFile, AStart, ASize, AStream);
  const int64_t unread = General->LastUnreadBytes;
  const size_t got = std::min(bytes.size(), static_cast<size_t>(ASize));
  if (got > 0) std::memcpy(AOut.data(), bytes.data(), got);
  const int64_t have = AStart + static_cast<int64_t>(got);
  if (unread > 0 && got > 0) {
    bytes.resize(got);
    const int64_t unit = Drives ? Drives->GetBytesPerSector(AFile.FileInfo.aDriveNumber) : 512;
    FindLostSectors(lost, AFile, AStream, AStart, have, bytes, unit > 0 ? unit : 512);
  }
  const int64_t end = std::min(AStart + ASize, ADataSize);
  if (have < end) lost.emplace_back(have, end);
  return lost;
}
