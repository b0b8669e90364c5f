#pragma once
// A small writer of NTFS $LogFile contents for the tests: restart pages,
// record pages with their headers and update-sequence words, and client
// records (MFT record images, attribute updates, folder-index entries)
// placed at chosen byte positions, running over page ends as the log does.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace ntfstest {

struct LogRec {
  uint64_t Lsn = 0;
  uint64_t Previous = 0;  // also written as the undo-next LSN
  uint16_t Redo = 0, Undo = 0;
  uint16_t RecordOffset = 0, AttrOffset = 0, ClusterIndex = 0;
  uint32_t Vcn = 0, Lcn = 0x4000;
  std::vector<uint8_t> RedoData;
};

class LogWriter {
 public:
  static constexpr int64_t kPage = 4096;
  static constexpr int64_t kHeader = 64;
  // LSNs carry a sequence number above the log position in 8-byte units;
  // for a log of 2 MiB (22 bits of size) the position takes the low 19 bits.
  static constexpr int kSeqShift = 19;

  explicit LogWriter(int64_t fileSize) : log_(static_cast<size_t>(fileSize), 0xFF) {}

  static uint64_t LsnAt(int64_t pos) { return (uint64_t{1} << kSeqShift) | static_cast<uint64_t>(pos >> 3); }

  // A restart page at page 0 or 1 with the log's geometry in its area.
  void Restart(int64_t page, uint32_t pageSize, uint16_t dataOffset, uint64_t currentLsn) {
    const int64_t p = page * kPage;
    std::fill(log_.begin() + p, log_.begin() + p + kPage, 0);
    std::memcpy(&log_[p], "RSTR", 4);
    Put16(p + 4, 0x1E);  // update-sequence array
    Put16(p + 6, 9);
    Put32(p + 16, 4096);  // system page size
    Put32(p + 20, pageSize);
    Put16(p + 24, 0x30);  // restart area
    Put16(p + 26, 1);
    Put16(p + 28, 1);
    const int64_t ra = p + 0x30;
    Put64(ra + 0, currentLsn);
    Put16(ra + 8, 1);        // one client
    Put16(ra + 10, 0xFFFF);  // no free client
    Put16(ra + 12, 0);       // client 0 in use
    Put16(ra + 14, 2);       // clean shutdown
    Put32(ra + 16, 64 - kSeqShift);
    Put16(ra + 20, 0x40 + 0xA0);  // the area with its one client record
    Put16(ra + 22, 0x40);  // client array
    Put64(ra + 24, static_cast<uint64_t>(log_.size()));
    Put32(ra + 32, 0);
    Put16(ra + 36, 0x30);  // log record header length
    Put16(ra + 38, dataOffset);
    const int64_t client = ra + 0x40;
    Put64(client + 0, currentLsn);  // oldest LSN
    Put64(client + 8, currentLsn);  // client restart LSN
    Put16(client + 16, 0xFFFF);
    Put16(client + 18, 0xFFFF);
    Put16(client + 20, 1);
    Put32(client + 28, 8);
    const char16_t name[] = u"NTFS";
    std::memcpy(&log_[client + 32], name, 8);
    Fixups(p, 0x1E);
  }

  // Writes a client record whose first byte is at log position pos; where
  // it reaches a page end it goes on after the next page's header. Returns
  // where the next record goes: records are whole 8-byte units long.
  int64_t Record(int64_t pos, const LogRec& r) {
    const size_t client = (40 + r.RedoData.size() + 7) / 8 * 8;
    std::vector<uint8_t> b(48 + client, 0);
    auto put = [&](size_t o, uint64_t v, int n) { std::memcpy(&b[o], &v, static_cast<size_t>(n)); };
    put(0, r.Lsn, 8);
    put(8, r.Previous, 8);
    put(16, r.Previous, 8);
    put(24, client, 4);                  // client data length
    put(28, 1, 2);                       // client sequence number
    put(32, 1, 4);                       // an ordinary client record
    put(36, 0x18, 4);                    // transaction
    put(48, r.Redo, 2);
    put(50, r.Undo, 2);
    put(52, 40, 2);
    put(54, r.RedoData.size(), 2);
    put(56, client, 2);                  // undo data: none
    put(62, 1, 2);                       // one LCN follows
    put(64, r.RecordOffset, 2);
    put(66, r.AttrOffset, 2);
    put(68, r.ClusterIndex, 2);
    put(72, r.Vcn, 4);
    put(80, r.Lcn, 4);
    std::copy(r.RedoData.begin(), r.RedoData.end(), b.begin() + 88);
    int64_t at = pos;
    for (uint8_t byte : b) {
      if (at % kPage == 0) at += kHeader;
      Page(at / kPage).Last = std::max(Page(at / kPage).Last, r.Lsn);
      log_[static_cast<size_t>(at++)] = byte;
    }
    // The page where the record ends says so, and where its free space begins.
    TPage& end = Page((at - 1) / kPage);
    end.End = r.Lsn;
    end.Next = static_cast<uint16_t>((at - 1) % kPage + 1);
    return at % kPage == 0 ? at + kHeader : at;
  }

  // Seals the record pages: headers and update-sequence words.
  std::vector<uint8_t> Finish() {
    for (const TPage& pg : pages_) {
      const int64_t p = pg.Number * kPage;
      std::memcpy(&log_[p], "RCRD", 4);
      Put16(p + 4, 0x28);
      Put16(p + 6, 9);
      Put64(p + 8, pg.Last);
      Put32(p + 16, pg.End ? 1 : 0);  // a record ends in this page
      Put16(p + 20, 1);
      Put16(p + 22, 1);
      Put16(p + 24, pg.End ? pg.Next : static_cast<uint16_t>(kHeader));
      Put64(p + 32, pg.End);
      Fixups(p, 0x28);
    }
    return log_;
  }

  // The key of a folder-index entry: file reference, parent, times, sizes,
  // flags and the name in a namespace.
  static std::vector<uint8_t> IndexEntry(int64_t record, int64_t parent, const std::u16string& name,
                                         uint8_t ns, int64_t size, uint64_t time, bool folder) {
    std::vector<uint8_t> e((16 + 66 + 2 * name.size() + 7) / 8 * 8, 0);
    auto put = [&](size_t o, uint64_t v, int n) { std::memcpy(&e[o], &v, static_cast<size_t>(n)); };
    put(0, static_cast<uint64_t>(record) | (uint64_t{1} << 48), 8);
    put(8, e.size(), 2);
    put(10, 66 + 2 * name.size(), 2);
    put(16, static_cast<uint64_t>(parent) | (uint64_t{5} << 48), 8);
    for (int t = 0; t < 4; ++t) put(24 + 8 * t, time + static_cast<uint64_t>(t) * 10000000, 8);
    put(56, static_cast<uint64_t>((size + 4095) / 4096 * 4096), 8);
    put(64, static_cast<uint64_t>(size), 8);
    put(72, folder ? 0x10000000u : 0x20u, 4);
    e[80] = static_cast<uint8_t>(name.size());
    e[81] = ns;
    std::memcpy(&e[82], name.data(), 2 * name.size());
    return e;
  }

 private:
  struct TPage {
    int64_t Number = 0;
    uint64_t Last = 0;  // the last LSN whose record is in the page
    uint64_t End = 0;   // the last LSN whose record ends in the page
    uint16_t Next = 0;  // where the free space after that record begins
  };
  // A page met for the first time is cleared: header and free space read as zeros.
  TPage& Page(int64_t page) {
    for (TPage& pg : pages_)
      if (pg.Number == page) return pg;
    std::fill(log_.begin() + page * kPage, log_.begin() + (page + 1) * kPage, 0);
    pages_.push_back({page, 0, 0, 0});
    return pages_.back();
  }
  void Fixups(int64_t p, int64_t usa) {
    const uint16_t seq = static_cast<uint16_t>(3 + p / kPage);
    Put16(p + usa, seq);
    for (int i = 1; i <= 8; ++i) {
      std::memcpy(&log_[p + usa + 2 * i], &log_[p + i * 512 - 2], 2);
      Put16(p + i * 512 - 2, seq);
    }
  }
  void Put16(int64_t o, uint16_t v) { std::memcpy(&log_[static_cast<size_t>(o)], &v, 2); }
  void Put32(int64_t o, uint32_t v) { std::memcpy(&log_[static_cast<size_t>(o)], &v, 4); }
  void Put64(int64_t o, uint64_t v) { std::memcpy(&log_[static_cast<size_t>(o)], &v, 8); }

  std::vector<uint8_t> log_;
  std::vector<TPage> pages_;
};

}  // namespace ntfstest
