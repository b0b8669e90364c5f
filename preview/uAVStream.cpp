#include "preview/uAVStream.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "engine/uFunctions.h"

namespace {

std::mutex g_lock;
std::map<int32_t, TAVStream*> g_streams;
int32_t g_nextId = 1;

constexpr char kPrefix[] = "stream:";

}  // namespace

TAVStream::TAVStream() {
  std::lock_guard<std::mutex> lock(g_lock);
  // Ids are not reused while the program runs (they wrap only after two
  // thousand million streams), so a stale address cannot name a new stream.
  FId = g_nextId++;
  if (g_nextId <= 0) g_nextId = 1;
  g_streams[FId] = this;
}

TAVStream::~TAVStream() {
  std::lock_guard<std::mutex> lock(g_lock);
  g_streams.erase(FId);
}

void TAVStream::SetFileIndex(int32_t AIndex) {
  FFileIndex = AIndex;
  FPosition = 0;
  FSize = 0;
  int64_t size = 0;
  auto look = [&] {
    const TFile* f = Files ? Files->Get(AIndex) : nullptr;
    size = f ? f->FileInfo.aSize : 0;
  };
  try {
    if (SyncCall) {
      if (!SyncCall(look)) size = 0;
    } else {
      look();
    }
  } catch (const std::exception&) {
    size = 0;
  }
  FSize = size > 0 ? size : 0;
}

int64_t TAVStream::Read(uint8_t* ABuffer, int64_t ACount) {
  if (!ABuffer || ACount < 0 || FPosition < 0 || FPosition >= FSize) return 0;
  const int64_t amount = std::min(ACount, FSize - FPosition);
  int64_t got = 0;
  const int64_t from = FPosition;
  const int32_t index = FFileIndex;
  // Runs where the sector service lives. The pump stays off during the read
  // so that no event handler starts inside it, and is put back as it was
  // (a read inside a read must not switch it on early).
  auto read = [&] {
    const bool pump = GetPumpSwitch();
    SetPumpSwitch(false);
    try {
      TFile* f = Files ? Files->Get(index) : nullptr;
      if (f && General) {
        std::vector<uint8_t> data;
        General->GetFileData(data, *f, from, amount, -1);
        got = std::min<int64_t>(static_cast<int64_t>(data.size()), amount);
        if (got > 0) std::memcpy(ABuffer, data.data(), static_cast<size_t>(got));
      }
    } catch (const std::exception&) {
      got = 0;
    }
    SetPumpSwitch(pump);
  };
  try {
    if (SyncCall) {
      if (!SyncCall(read)) return -1;  // released: the reader is closing
    } else {
      read();
    }
  } catch (const std::exception&) {
    return 0;
  }
  FPosition += got;
  return got;
}

int64_t TAVStream::Seek(int64_t AOffset, int AOrigin) {
  int64_t base = 0;
  if (AOrigin == SEEK_CUR) base = FPosition;
  else if (AOrigin == SEEK_END) base = FSize;
  // Overflow would wrap into a valid-looking position.
  if ((AOffset > 0 && base > INT64_MAX - AOffset) || (AOffset < 0 && base < INT64_MIN - AOffset))
    return FPosition;
  FPosition = base + AOffset;
  return FPosition;
}

std::string TAVStream::Address(const std::string& AExt) const {
  return kPrefix + std::to_string(FId) + "." + AExt;
}

TFfmpegSource TAVStream::Source() {
  TFfmpegSource s;
  s.Read = [this](uint8_t* buf, int64_t count) { return Read(buf, count); };
  // FFmpeg expects a failed seek, not a position outside the file.
  s.Seek = [this](int64_t offset, int origin) -> int64_t {
    const int64_t keep = FPosition;
    const int64_t to = Seek(offset, origin);
    if (to < 0 || to > FSize) {
      FPosition = keep;
      return -1;
    }
    return to;
  };
  s.Size = [this] { return FSize; };
  return s;
}

TAVStream* FindAVStream(const std::string& AAddress, std::string* AExt) {
  const size_t n = sizeof(kPrefix) - 1;
  if (AAddress.compare(0, n, kPrefix) != 0) return nullptr;
  size_t i = n;
  int64_t id = 0;
  while (i < AAddress.size() && AAddress[i] >= '0' && AAddress[i] <= '9' && id <= INT32_MAX) {
    id = id * 10 + (AAddress[i] - '0');
    ++i;
  }
  if (i == n || id > INT32_MAX) return nullptr;
  if (i < AAddress.size() && AAddress[i] != '.') return nullptr;
  if (AExt) *AExt = i < AAddress.size() ? AAddress.substr(i + 1) : std::string();
  std::lock_guard<std::mutex> lock(g_lock);
  const auto it = g_streams.find(static_cast<int32_t>(id));
  return it == g_streams.end() ? nullptr : it->second;
}
