// The registry of virtual found files and the stream over them: numbering,
// name recognition, seeking, reading at and past the end, abort and
// progress; then the same stream over found files read by the sector
// service.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "preview/uInterceptFile.h"
#include "tests/preview/preview_testkit.h"

namespace qmt_intercept_file_test {

namespace {

// A registry whose found files live in memory: index -> bytes.
struct TMemoryList {
  // Tests hand this list to the open and close calls, so they do not touch the default registry.
  TInterceptFiles list;
  std::map<int32_t, std::vector<uint8_t>> files;
  std::vector<std::pair<int64_t, int64_t>> fetches;  // start, size
  TMemoryList() {
    // Both callbacks capture this, so the struct must stay where it was built; those of a copy
    // would still read the first one's files.
    list.ReadSize = [this](int32_t i) -> int64_t {
      const auto it = files.find(i);
      // -1 marks an index without a file, which registration must refuse; an empty file would give
      // 0.
      return it == files.end() ? -1 : static_cast<int64_t>(it->second.size());
    };
    list.ReadData = [this](int32_t i, int64_t start, int64_t size, std::vector<uint8_t>& out) {
      // The request is noted before the range check, so one that starts past the end is seen by
      // the tests too.
      fetches.emplace_back(start, size);
      out.clear();
      const auto it = files.find(i);
      if (it == files.end() || start < 0 || start >= static_cast<int64_t>(it->second.size())) return;
      // The size is cut at the end of the file: 50 bytes from 990 of a 1000 byte file leave 10.
      const int64_t n = std::min<int64_t>(size, static_cast<int64_t>(it->second.size()) - start);
      out.assign(it->second.begin() + start, it->second.begin() + start + n);
    };
  }
};

std::vector<uint8_t> Counting(size_t n) {
  std::vector<uint8_t> v(n);
  // 13 is odd, so the byte values repeat only after 256 positions, and bytes read from a slightly
  // wrong offset do not match. Offsets 0, 8 and 40 hold 1, 105 and 9.
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 13 + 1);
  return v;
}

TEST(InterceptRegistry, NumbersAreOneAboveTheLargestAndRestartWhenEmpty) {
  TMemoryList m;
  m.files[5] = Counting(10);
  struct Step {
    char op;            // 'r' register, 'u' unregister
    std::string name;   // name to remove, or the name expected from a register
  };
  // Each step builds on the entries the earlier ones left. After 1 is removed, 0 and 2 live, so
  // the next number is 2 + 1 = 3; after 3 is removed, the largest is 2 again and 3 returns.
  const std::vector<Step> steps = {
      {'r', "0"}, {'r', "1"}, {'r', "2"}, {'u', "1"}, {'r', "3"},  // 1 is not reused while 2, 3 live
      {'u', "9"},                                                  // unknown: nothing happens
      {'u', "3"}, {'r', "3"},                                      // the largest freed comes back
      {'u', "0"}, {'u', "2"}, {'u', "3"}, {'r', "0"},              // empty: back to 0
  };
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    if (steps[i].op == 'r') {
      std::string name;
      // Every registration names the same found file 5, so the numbers belong to registrations and
      // not to files.
      ASSERT_TRUE(m.list.RegisterInterceptFile(5, name));
      EXPECT_EQ(name, steps[i].name);
    } else {
      m.list.UnregisterInterceptFile(steps[i].name);
    }
  }
  EXPECT_EQ(m.list.Count(), 1u);
}

TEST(InterceptRegistry, AWrongIndexRegistersNothingAndLeavesTheName) {
  TMemoryList m;
  std::string name = "untouched";
  EXPECT_FALSE(m.list.RegisterInterceptFile(7, name));
  EXPECT_EQ(name, "untouched");
  EXPECT_EQ(m.list.Count(), 0u);
  // 99 is set beforehand so that the -1 below must come from the failed open, which resets the
  // number, while a failed registration leaves the name alone.
  int32_t number = 99;
  auto s = OpenInterceptFile(7, number, nullptr, nullptr, m.list);
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(number, -1);
}

TEST(InterceptRegistry, NamesAreRecognisedByTheirLastComponent) {
  TMemoryList m;
  m.files[1] = Counting(4);
  std::string name;
  ASSERT_TRUE(m.list.RegisterInterceptFile(1, name));
  // Both slashes separate components, and the last one must equal a live name in full. 00 and
  // 0.zip only begin like it, a slash at the end leaves an empty component, and 1 was not
  // registered.
  const struct {
    const char* path;
    int32_t number;
  } cases[] = {{"0", 0}, {"dir/0", 0}, {"C:\\some\\folder\\0", 0}, {"/abs/path/0", 0},
               {"0.zip", -1}, {"00", -1}, {"dir/0/", -1}, {"", -1}, {"1", -1}};
  for (const auto& c : cases) EXPECT_EQ(m.list.NumberOf(c.path), c.number) << c.path;
  m.list.UnregisterInterceptFile("0");
  EXPECT_EQ(m.list.NumberOf("dir/0"), -1);
}

TEST(InterceptRegistry, ARegisteredNameOpensAtItsBeginning) {
  TMemoryList m;
  const std::vector<uint8_t> bytes = Counting(32);
  m.files[4] = bytes;
  std::string name;
  ASSERT_TRUE(m.list.RegisterInterceptFile(4, name));
  auto first = OpenInterceptName("/any/folder/" + name, m.list);
  ASSERT_NE(first, nullptr);
  uint8_t b[4];
  EXPECT_EQ(first->Read(b, 4), 4);
  // The first stream stands at 4 by now. The second must still deliver byte 0, so the position
  // belongs to the stream and not to the registered entry.
  auto again = OpenInterceptName(name, m.list);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->Read(b, 4), 4);
  EXPECT_EQ(b[0], bytes[0]);
  EXPECT_EQ(OpenInterceptName(name + ".zip", m.list), nullptr);
  m.list.UnregisterInterceptFile(name);
  EXPECT_EQ(OpenInterceptName(name, m.list), nullptr);
  // A stream whose entry is gone reads nothing more.
  EXPECT_EQ(first->Read(b, 4), -1);
}

TEST(InterceptStream, SeekingFollowsTheOriginAndRefusesNegativePositions) {
  TMemoryList m;
  m.files[3] = Counting(100);
  int32_t n = -1;
  auto s = OpenInterceptFile(3, n, nullptr, nullptr, m.list);
  ASSERT_NE(s, nullptr);
  // The rows share one stream, so their order matters: 100 - 22 = 78, then 78 + 5 = 83, then 83 -
  // 83 = 0. Whence 0 counts from the beginning, 1 from the position and 2 from the end. Positions
  // past the end are allowed, but a sum that would overflow, such as 250 + INT64_MAX, is refused.
  const struct {
    int64_t offset;
    int whence;
    int64_t result;    // -1: refused
    int64_t position;  // afterwards
  } cases[] = {
      {0, 2, 100, 100},   {-22, 2, 78, 78},  {5, 1, 83, 83},    {-83, 1, 0, 0},
      {-1, 1, -1, 0},     {-1, 0, -1, 0},    {-101, 2, -1, 0},  {250, 0, 250, 250},
      {7, 3, -1, 250},    {INT64_MAX, 1, -1, 250}, {10, 0, 10, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.offset) + "/" + std::to_string(c.whence));
    EXPECT_EQ(s->Seek(c.offset, c.whence), c.result);
    // A move by 0 from the current position reports it without changing it, so a refused seek can
    // be shown to have left it alone.
    EXPECT_EQ(s->Seek(0, 1), c.position);
  }
}

TEST(InterceptStream, ReadsDeliverTheBytesAtThePositionAndNothingPastTheEnd) {
  TMemoryList m;
  const std::vector<uint8_t> bytes = Counting(1000);
  m.files[2] = bytes;
  int32_t n = -1;
  auto s = OpenInterceptFile(2, n, nullptr, nullptr, m.list);
  ASSERT_NE(s, nullptr);
  // A row with -1 goes on where the row before stopped: the second starts at 100, and the fourth
  // at 1000, after ten bytes from 990.
  const struct {
    int64_t seekTo;  // -1: leave the position
    int64_t ask;
    int64_t got;
    int64_t from;    // the file offset the bytes come from
  } cases[] = {
      {-1, 100, 100, 0},   {-1, 100, 100, 100},  {990, 50, 10, 990},   // shorter at the end
      {-1, 10, 0, 1000},                                            // at the end: nothing
      {5000, 10, 0, 5000},                                          // past the end: nothing
      {0, 0, 0, 0},        {500, 1, 1, 500},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.seekTo) + "+" + std::to_string(c.ask));
    if (c.seekTo >= 0) {
      ASSERT_EQ(s->Seek(c.seekTo, 0), c.seekTo);
    }
    // One byte more than asked is allocated and filled with 0xEE, so there is a marker to check
    // even when the read delivers all it was asked for.
    std::vector<uint8_t> buf(static_cast<size_t>(c.ask) + 1, 0xEE);
    EXPECT_EQ(s->Read(buf.data(), c.ask), c.got);
    for (int64_t i = 0; i < c.got; ++i) ASSERT_EQ(buf[static_cast<size_t>(i)], bytes[static_cast<size_t>(c.from + i)]);
    // Nothing is written beyond what was delivered.
    EXPECT_EQ(buf[static_cast<size_t>(c.got)], 0xEE);
  }
  // A read past the end never asked the sector service for stale bytes.
  for (const auto& f : m.fetches) EXPECT_LT(f.first, 1000);
}

TEST(InterceptStream, OneFileTwiceKeepsTwoPositions) {
  TMemoryList m;
  const std::vector<uint8_t> bytes = Counting(64);
  m.files[0] = bytes;
  int32_t a = -1, b = -1;
  auto sa = OpenInterceptFile(0, a, nullptr, nullptr, m.list);
  auto sb = OpenInterceptFile(0, b, nullptr, nullptr, m.list);
  ASSERT_TRUE(sa && sb);
  EXPECT_NE(a, b);
  uint8_t x[8], y[8];
  sa->Seek(40, 0);
  EXPECT_EQ(sa->Read(x, 8), 8);
  EXPECT_EQ(sb->Read(y, 8), 8);
  EXPECT_EQ(x[0], bytes[40]);
  EXPECT_EQ(y[0], bytes[0]);
  // Closing clears the caller's pointer and removes only the entry of that number, so the count
  // falls from 2 to 1.
  CloseInterceptFile(sa, a, m.list);
  EXPECT_EQ(sa, nullptr);
  EXPECT_EQ(m.list.Count(), 1u);
  // The other stream reads on after its twin is gone.
  EXPECT_EQ(sb->Read(y, 8), 8);
  // Its first read left this stream at 8; the twin's seek to 40 and its closing must not have
  // moved it.
  EXPECT_EQ(y[0], bytes[8]);
  CloseInterceptFile(sb, b, m.list);
  EXPECT_EQ(m.list.Count(), 0u);
}

TEST(InterceptStream, AnAbortFailsEveryReadAndReadsNothing) {
  TMemoryList m;
  m.files[0] = Counting(100);
  bool stop = false;
  int32_t n = -1;
  // stop is captured by reference, so changing it after the open takes effect at the next read.
  auto s = OpenInterceptFile(0, n, [&] { return stop; }, nullptr, m.list);
  ASSERT_NE(s, nullptr);
  uint8_t buf[10];
  EXPECT_EQ(s->Read(buf, 10), 10);
  stop = true;
  // The successful read above has left a fetch in the log; without clearing it the check for no
  // fetches would fail.
  m.fetches.clear();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(s->Read(buf, 10), -1);
  EXPECT_TRUE(m.fetches.empty());
  EXPECT_EQ(s->Seek(0, 1), 10);  // the position did not move
}

TEST(InterceptStream, ProgressNeverFallsAndRepeatsEqualFractions) {
  TMemoryList m;
  m.files[0] = Counting(100);
  std::vector<double> seen;
  int32_t n = -1;
  auto s = OpenInterceptFile(0, n, nullptr, [&](double f) { seen.push_back(f); }, m.list);
  ASSERT_NE(s, nullptr);
  uint8_t buf[50];
  // The fraction is the position after the read divided by the size of 100. The largest one told
  // so far is the floor: 0.1 after 0.5 is held back, while an equal 0.5 passes. The last row
  // delivers no bytes and still reports.
  const struct {
    int64_t seekTo, ask;
    bool reported;
  } cases[] = {
      {0, 25, true},   // 0.25
      {-1, 25, true},  // 0.5
      {0, 10, false},  // back to 0.1: not told
      {40, 10, true},  // 0.5 again: told again
      {-1, 50, true},  // 1.0
      {-1, 10, true},  // at the end: 1.0 once more
  };
  for (const auto& c : cases) {
    const size_t before = seen.size();
    if (c.seekTo >= 0) s->Seek(c.seekTo, 0);
    s->Read(buf, c.ask);
    EXPECT_EQ(seen.size() > before, c.reported);
  }
  for (size_t i = 1; i < seen.size(); ++i) EXPECT_GE(seen[i], seen[i - 1]);
  EXPECT_DOUBLE_EQ(seen.back(), 1.0);
}

TEST(InterceptStream, AThrowingProgressCallbackDoesNotChangeTheRead) {
  TMemoryList m;
  m.files[0] = Counting(10);
  int32_t n = -1;
  // The exception must stay inside Read: the bytes still count as delivered and the position moves
  // on to 4.
  auto s = OpenInterceptFile(0, n, nullptr, [](double) { throw std::runtime_error("no window"); }, m.list);
  ASSERT_NE(s, nullptr);
  uint8_t buf[4];
  EXPECT_EQ(s->Read(buf, 4), 4);
  EXPECT_EQ(s->Seek(0, 1), 4);
}

TEST(InterceptStream, ReadsGoThroughTheSyncCallAndStopWhenItRefuses) {
  TMemoryList m;
  m.files[0] = Counting(10);
  int32_t n = -1;
  auto s = OpenInterceptFile(0, n, nullptr, nullptr, m.list);
  ASSERT_NE(s, nullptr);
  int calls = 0;
  bool refuse = false;
  // The return value tells whether f was run. On false nothing was read, and Read must answer -1
  // and not 0, which would look like the end of the file.
  s->SyncCall = [&](const std::function<void()>& f) {
    ++calls;
    if (refuse) return false;
    f();
    return true;
  };
  uint8_t buf[4];
  EXPECT_EQ(s->Read(buf, 4), 4);
  EXPECT_EQ(calls, 1);
  refuse = true;
  EXPECT_EQ(s->Read(buf, 4), -1);
}

class InterceptFoundFiles : public previewkit::FoundFilesTest {};

TEST_F(InterceptFoundFiles, TheStreamReadsAFoundFileThroughTheSectorService) {
  const std::vector<uint8_t> bytes = testkit::RandomBytes(300000, 7);
  const int32_t index = AddFile("data.zip", bytes);
  int32_t n = -1;
  auto s = OpenInterceptFile(index, n, nullptr, nullptr);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->Size(), 300000);
  std::vector<uint8_t> got(bytes.size());
  int64_t at = 0;
  // Full reads need five rounds: four of 65536 make 262144, and the fifth brings the remaining
  // 37856. Shorter reads are accepted, but the guard ends the loop after 100, and the comparison
  // below then fails.
  for (int guard = 0; guard < 100 && at < static_cast<int64_t>(got.size()); ++guard) {
    const int64_t r = s->Read(got.data() + at, 65536);
    ASSERT_GT(r, 0);
    at += r;
  }
  EXPECT_EQ(got, bytes);
  uint8_t one;
  // At the end Read gives 0, unlike the -1 of an abort or a removed entry.
  EXPECT_EQ(s->Read(&one, 1), 0);
  // The stream was opened without a list of its own, so its entry is removed here and does not
  // stay in the shared registry for later tests.
  CloseInterceptFile(s, n);
  EXPECT_EQ(InterceptFiles.Count(), 0u);
}

}  // namespace

}  // namespace qmt_intercept_file_test
