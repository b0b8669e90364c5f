/*
 * Reads zipped XML, OpenDocument and old binary workbooks into one structure of sheets with sparse
 * cells, and writes a sheet out as an HTML table. ReadWorkbook is the way in: it chooses a reader
 * by extension and container, decrypts where needed, and tells a wanted password from a failure.
 * Every reader clears the book first and passes its cells through AddCell, which draws on one
 * budget for all sheets of the workbook. Rows and columns count from 0 inside, while the active
 * sheet counts from 1.
 */
#include "preview/uSheetReaders.h"

#include <freexl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <pugixml.hpp>

#include <algorithm>
#include <cstring>
#include <map>
#include <unordered_map>

#include "engine/uFunctions.h"
#include "preview/uDocReaders.h"
#include "preview/uOfficeCrypto.h"

namespace {

// The last row and column a spreadsheet program allows; references beyond
// are damage.
constexpr uint32_t kMaxRow = 1048576;
constexpr uint32_t kMaxCol = 16384;
// These two bound the memory that a damaged or made-up workbook can claim through sheets and
// strings.
constexpr size_t kMaxSheets = 4096;
constexpr size_t kMaxSharedStrings = 4000000;

using docxml::Attr;
using docxml::Child;
using docxml::Is;
using docxml::LocalOf;
using docxml::ParseXml;

// All text below a node (rich-text runs of a shared string, paragraphs of an
// OpenDocument cell), with a depth bound.
void Gather(const pugi::xml_node& n, std::string& out, int depth, bool odf) {
  // The length is tested on entry only, so the text nodes of one element may still carry the
  // result past 65536.
  if (depth > 64 || out.size() > 65536) return;
  for (pugi::xml_node c : n.children()) {
    if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) {
      out += c.value();
    } else if (c.type() == pugi::node_element) {
      if (!odf && (Is(c, "rPh") || Is(c, "phoneticPr"))) continue;  // phonetic guides
      // A note attached to a cell is not part of its value.
      if (odf && Is(c, "annotation")) continue;
      if (odf && Is(c, "s")) {
        out += ' ';
        continue;
      }
      // Each paragraph after the first starts a new line, which Escape later turns into a break.
      if (odf && Is(c, "p") && !out.empty()) out += '\n';
      Gather(c, out, depth + 1, odf);
    }
  }
}

// Takes positions from 0 and keeps Rows and Cols one past the highest filled cell: a cell at row
// 4, column 2 gives at least 5 and 3. Empty text costs no budget and does not widen the sheet.
// Once the budget is 0, further cells are dropped silently.
void AddCell(TSheet& s, size_t& budget, uint32_t row, uint32_t col, std::string text, bool number) {
  if (text.empty() || budget == 0 || row >= kMaxRow || col >= kMaxCol) return;
  --budget;
  s.Rows = std::max(s.Rows, row + 1);
  s.Cols = std::max(s.Cols, col + 1);
  s.Cells.push_back({row, col, std::move(text), number});
}

// Turns a relationship target into an archive member name. With base "xl/",
// "worksheets/sheet1.xml" becomes "xl/worksheets/sheet1.xml" and "../a.xml" becomes "a.xml". A
// leading slash means the package root and is removed, since member names have none.
std::string Resolve(const std::string& base, const std::string& target) {
  if (!target.empty() && target[0] == '/') return target.substr(1);
  std::string path = base + target;
  // "../" steps inside the package; names never leave the archive.
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    const size_t slash = path.find('/', start);
    const std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (part == "..") {
      // A ".." above the root is ignored.
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : "/") + p;
  return out;
}

// Fails only when the XML does not parse; a part without sheetData gives an empty sheet. The
// budget belongs to the caller, so cells taken here are missing for the sheets that follow.
bool XlsxSheetImpl(const std::string& xml, const std::vector<std::string>& shared, TSheet& sheet, size_t& budget) {
  pugi::xml_document doc;
  if (!ParseXml(doc, xml)) return false;
  pugi::xml_node data = Child(doc.document_element(), "sheetData");
  uint32_t nextRow = 0;
  for (pugi::xml_node row : data.children()) {
    if (row.type() != pugi::node_element || !Is(row, "row")) continue;
    // A row without a usable number follows the one before: after row 5 it becomes row 6.
    uint32_t r = nextRow;
    if (const char* rv = Attr(row, "r")) {
      const long v = std::strtol(rv, nullptr, 10);
      if (v >= 1 && v <= static_cast<long>(kMaxRow)) r = static_cast<uint32_t>(v - 1);
    }
    nextRow = r + 1;
    uint32_t nextCol = 0;
    for (pugi::xml_node c : row.children()) {
      if (c.type() != pugi::node_element || !Is(c, "c")) continue;
      // The cell's own reference wins over the running position, for the row as well. Without one,
      // a cell after C2 is taken as column D.
      uint32_t col = nextCol, rr = r;
      if (const char* ref = Attr(c, "r")) {
        uint32_t cc = 0, cr = 0;
        if (ParseCellRef(ref, cc, cr)) {
          col = cc;
          rr = cr;
        }
      }
      nextCol = col + 1;
      const char* t = Attr(c, "t");
      // A missing type means a number.
      const std::string type = t ? t : "n";
      std::string text;
      bool number = false;
      if (type == "inlineStr") {
        Gather(Child(c, "is"), text, 0, false);
      } else {
        const std::string v = Child(c, "v").text().get();
        if (type == "s") {
          const long i = std::strtol(v.c_str(), nullptr, 10);
          // strtol turns an empty value into 0, which would fetch the first shared string, hence
          // the test for empty. An index beyond the list leaves the text empty, and AddCell drops
          // the cell.
          if (!v.empty() && i >= 0 && static_cast<size_t>(i) < shared.size()) text = shared[static_cast<size_t>(i)];
        } else if (type == "b") {
          text = v == "1" ? "TRUE" : (v.empty() ? "" : "FALSE");
        } else {
          // The value stays as the file writes it, with no cell format applied. Formula strings
          // and errors come this way too, but only type "n" counts as a number.
          text = v;
          number = type == "n";
        }
      }
      AddCell(sheet, budget, rr, col, std::move(text), number);
    }
  }
  return true;
}

// freexl opens only a path; the bytes go into an anonymous memory file, so
// nothing of the found file touches a disk.
struct TMemFile {
  // -1 when the memory file could not be made or filled; the caller has to check it before using
  // Path.
  int Fd = -1;
  TMemFile(const uint8_t* d, size_t n) {
    Fd = memfd_create("quenmark-xls", MFD_CLOEXEC);
    if (Fd < 0) return;
    size_t done = 0;
    while (done < n) {
      // write may take fewer bytes than offered, so the loop goes on from what is done.
      const ssize_t w = write(Fd, d + done, n - done);
      if (w <= 0) {
        close(Fd);
        // Reset so that the destructor does not close the descriptor a second time.
        Fd = -1;
        return;
      }
      done += static_cast<size_t>(w);
    }
  }
  ~TMemFile() {
    if (Fd >= 0) close(Fd);
  }
  // Works only while this object lives. Opening the path gives a new file position at 0, so
  // nothing has to be rewound after the writes.
  std::string Path() const { return "/proc/self/fd/" + std::to_string(Fd); }
};

// Cell text comes from the found file; unescaped, a "<" in it would be read as markup.
std::string Escape(const std::string& s) {
  std::string out;
  out.reserve(s.size() + 8);
  for (char c : s) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      case '\n': out += "<br>"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

// Letters form a base-26 count without a zero, hence the n - 1 in both steps. Column 27: n = 28
// gives 'B' and leaves 1, which gives 'A' in front, so "AB".
std::string ColumnName(uint32_t col) {
  std::string s;
  uint64_t n = uint64_t{col} + 1;
  while (n > 0) {
    const uint64_t m = (n - 1) % 26;
    s.insert(s.begin(), static_cast<char>('A' + m));
    n = (n - 1) / 26;
  }
  return s;
}

// The reverse of ColumnName plus a row: "$B$12" gives column 1, row 11. The outputs are written
// only on success, so callers keep their own position after a failure.
bool ParseCellRef(const char* ref, uint32_t& col, uint32_t& row) {
  if (!ref) return false;
  const char* p = ref;
  if (*p == '$') ++p;
  uint64_t c = 0;
  int letters = 0;
  // The limits on letters and digits keep the sums far from overflow; longer input fails at the
  // test below.
  while (*p >= 'A' && *p <= 'Z' && letters < 4) {
    c = c * 26 + static_cast<uint64_t>(*p - 'A' + 1);
    ++p;
    ++letters;
  }
  if (letters == 0) return false;
  if (*p == '$') ++p;
  uint64_t r = 0;
  int digits = 0;
  while (*p >= '0' && *p <= '9' && digits < 8) {
    r = r * 10 + static_cast<uint64_t>(*p - '0');
    ++p;
    ++digits;
  }
  // Anything left after the digits fails, so a range such as "A1:B2" is not taken for a cell.
  if (digits == 0 || *p != '\0' || r == 0 || r > kMaxRow || c > kMaxCol) return false;
  col = static_cast<uint32_t>(c - 1);
  row = static_cast<uint32_t>(r - 1);
  return true;
}

bool ReadXlsx(const uint8_t* data, size_t size, TWorkbook& book) {
  book = TWorkbook{};
  std::string wbXml, relsXml, sstXml;
  // Only the workbook part is required. Without relationships the sheets are looked for under
  // their usual names, and without shared strings the cells that point to them stay empty.
  if (!ZipMember(data, size, "xl/workbook.xml", wbXml, 16 * 1024 * 1024)) return false;
  ZipMember(data, size, "xl/_rels/workbook.xml.rels", relsXml, 16 * 1024 * 1024);
  pugi::xml_document wb, rels;
  if (!ParseXml(wb, wbXml)) return false;
  std::unordered_map<std::string, std::string> targets;
  if (ParseXml(rels, relsXml))
    for (pugi::xml_node r : rels.document_element().children())
      if (const char* id = Attr(r, "Id"))
        if (const char* t = Attr(r, "Target")) targets[id] = Resolve("xl/", t);
  std::vector<std::string> shared;
  if (ZipMember(data, size, "xl/sharedStrings.xml", sstXml)) {
    pugi::xml_document sst;
    if (ParseXml(sst, sstXml))
      for (pugi::xml_node si : sst.document_element().children()) {
        if (si.type() != pugi::node_element || !Is(si, "si")) continue;
        if (shared.size() >= kMaxSharedStrings) break;
        std::string s;
        Gather(si, s, 0, false);
        // An empty string is kept too, because cells refer to the list by position.
        shared.push_back(std::move(s));
      }
  }
  pugi::xml_node root = wb.document_element();
  if (pugi::xml_node views = Child(root, "bookViews"))
    if (pugi::xml_node v = Child(views, "workbookView"))
      if (const char* at = Attr(v, "activeTab")) {
        const long a = std::strtol(at, nullptr, 10);
        // activeTab counts from 0 and Active from 1, so "2" becomes 3; a value out of range
        // selects the first sheet.
        book.Active = a >= 0 && a < static_cast<long>(kMaxSheets) ? static_cast<int>(a) + 1 : 1;
      }
  size_t budget = kMaxWorkbookCells;
  for (pugi::xml_node s : Child(root, "sheets").children()) {
    if (s.type() != pugi::node_element || !Is(s, "sheet") || book.Sheets.size() >= kMaxSheets) continue;
    TSheet sheet;
    if (const char* n = Attr(s, "name")) sheet.Name = n;
    const char* id = Attr(s, "id");
    // Without a known relationship the name is built from the position: the second sheet is looked
    // for as "xl/worksheets/sheet2.xml".
    std::string path = id && targets.count(id) ? targets[id] : "xl/worksheets/sheet" + std::to_string(book.Sheets.size() + 1) + ".xml";
    std::string xml;
    // A missing or damaged sheet part shows as an empty sheet.
    if (ZipMember(data, size, path, xml)) XlsxSheetImpl(xml, shared, sheet, budget);
    // Added even when nothing could be read, so that the later sheets keep the positions Active
    // refers to.
    book.Sheets.push_back(std::move(sheet));
  }
  return !book.Sheets.empty();
}

bool XlsxSheetXml(const std::string& xml, const std::vector<std::string>& shared, TSheet& sheet) {
  size_t budget = kMaxWorkbookCells;
  return XlsxSheetImpl(xml, shared, sheet, budget);
}

bool ReadOds(const uint8_t* data, size_t size, TWorkbook& book) {
  book = TWorkbook{};
  std::string xml;
  if (!ZipMember(data, size, "content.xml", xml)) return false;
  if (!OdsContentXml(xml, book)) return false;
  // The sheet shown when the file was saved, from the view settings.
  std::string settings;
  // Has to come after the content, since the active sheet is found by name among the sheets
  // already loaded. Missing settings are no failure.
  if (ZipMember(data, size, "settings.xml", settings, 16 * 1024 * 1024)) OdsActiveSheet(settings, book);
  return true;
}

bool OdsContentXml(const std::string& xml, TWorkbook& book) {
  book = TWorkbook{};
  pugi::xml_document doc;
  if (!ParseXml(doc, xml)) return false;
  pugi::xml_node sheetRoot = Child(Child(doc.document_element(), "body"), "spreadsheet");
  if (!sheetRoot) return false;
  size_t budget = kMaxWorkbookCells;
  for (pugi::xml_node t : sheetRoot.children()) {
    if (t.type() != pugi::node_element || !Is(t, "table") || book.Sheets.size() >= kMaxSheets) continue;
    TSheet sheet;
    if (const char* n = Attr(t, "name")) sheet.Name = n;
    uint32_t row = 0;
    // Rows may sit inside header-row and row-group elements.
    std::vector<pugi::xml_node> rows;
    // Collects the rows in document order through nested groups. The lambda receives itself as an
    // argument because it cannot name itself.
    auto collect = [&](auto&& self, const pugi::xml_node& n, int depth) -> void {
      if (depth > 8) return;
      for (pugi::xml_node c : n.children()) {
        if (c.type() != pugi::node_element) continue;
        if (Is(c, "table-row")) rows.push_back(c);
        else if (Is(c, "table-header-rows") || Is(c, "table-rows") || Is(c, "table-row-group")) self(self, c, depth + 1);
      }
    };
    collect(collect, t, 0);
    for (const pugi::xml_node& r : rows) {
      if (row >= kMaxRow) break;
      long rep = 1;
      // The clamp turns a zero, negative or unreadable count into 1, so that each row moves the
      // position on by at least one.
      if (const char* v = Attr(r, "number-rows-repeated")) rep = std::clamp(std::strtol(v, nullptr, 10), 1L, static_cast<long>(kMaxRow));
      uint32_t col = 0;
      bool any = false;
      std::vector<std::pair<uint32_t, std::pair<std::string, bool>>> cells;
      for (pugi::xml_node c : r.children()) {
        // A cell covered by a merged neighbour still takes up a column; skipping it would shift
        // the rest of the row to the left.
        if (c.type() != pugi::node_element || !(Is(c, "table-cell") || Is(c, "covered-table-cell"))) continue;
        long crep = 1;
        if (const char* v = Attr(c, "number-columns-repeated")) crep = std::clamp(std::strtol(v, nullptr, 10), 1L, static_cast<long>(kMaxCol));
        std::string text;
        Gather(c, text, 0, true);
        const char* vt = Attr(c, "value-type");
        const bool number = vt && (std::strcmp(vt, "float") == 0 || std::strcmp(vt, "percentage") == 0 ||
                                   std::strcmp(vt, "currency") == 0);
        if (!text.empty()) {
          // Repeated filled cells are few; a million of them is an attack.
          for (long k = 0; k < std::min(crep, 256L) && col + k < kMaxCol && cells.size() < kMaxCol; ++k)
            cells.push_back({col + static_cast<uint32_t>(k), {text, number}});
          any = true;
        }
        // The position moves by the full count even when fewer copies were stored: a filled cell
        // repeated 300 times from column 0 stores 256, and the next one lands in column 300.
        col = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{col} + static_cast<uint64_t>(crep), kMaxCol));
      }
      // Rows without text store nothing and only move the position, so a long blank stretch at the
      // end of a sheet costs nothing.
      const long rows2 = any ? std::min(rep, 256L) : 0;
      for (long k = 0; k < rows2; ++k)
        for (auto& cell : cells) AddCell(sheet, budget, row + static_cast<uint32_t>(k), cell.first, cell.second.first, cell.second.second);
      row = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{row} + static_cast<uint64_t>(rep), kMaxRow));
    }
    book.Sheets.push_back(std::move(sheet));
  }
  return !book.Sheets.empty();
}

// Searches the settings tree for the first non-empty ActiveTable item and compares it with the
// sheet names. If none matches, Active stays as it was; of several sheets with the same name, the
// last one wins.
void OdsActiveSheet(const std::string& settings, TWorkbook& book) {
  {
    pugi::xml_document sd;
    if (ParseXml(sd, settings)) {
      std::string active;
      auto find = [&](auto&& self, const pugi::xml_node& n, int depth) -> void {
        if (depth > 16 || !active.empty()) return;
        for (pugi::xml_node c : n.children()) {
          if (c.type() != pugi::node_element) continue;
          const char* nm = Attr(c, "name");
          if (Is(c, "config-item") && nm && std::strcmp(nm, "ActiveTable") == 0) {
            active = c.text().get();
            return;
          }
          self(self, c, depth + 1);
        }
      };
      find(find, sd.document_element(), 0);
      for (size_t i = 0; i < book.Sheets.size(); ++i)
        if (!active.empty() && book.Sheets[i].Name == active) book.Active = static_cast<int>(i) + 1;
    }
  }
}

// Looks for the stream name anywhere in the data. Compound files store names in UTF-16 with the
// low byte first, so the 27 characters, including the leading byte 5, make a pattern of 54 bytes.
bool HasXlsSummaryName(const uint8_t* data, size_t size) {
  static const char kName[] = "\005DocumentSummaryInformation";
  uint8_t pat[54];
  for (size_t i = 0; i < 27; ++i) {
    pat[i * 2] = static_cast<uint8_t>(kName[i]);
    pat[i * 2 + 1] = 0;
  }
  if (!data || size < sizeof pat) return false;
  return std::search(data, data + size, pat, pat + sizeof pat) != data + size;
}

// False with encrypted set means that a password is needed; false alone means that the file could
// not be read. No decryption is tried here.
bool ReadXls(const uint8_t* data, size_t size, TWorkbook& book, bool& encrypted) {
  book = TWorkbook{};
  encrypted = false;
  if (!IsCompoundFile(data, size)) return false;
  // Declared before the closer below, so the freexl handle is closed before the memory file goes
  // away.
  TMemFile mem(data, size);
  if (mem.Fd < 0) return false;
  const void* h = nullptr;
  const int rc = freexl_open(mem.Path().c_str(), &h);
  if (rc != FREEXL_OK || !h) {
    if (h) freexl_close(h);
    return false;
  }
  struct TClose {
    const void* H;
    ~TClose() { freexl_close(H); }
  } closer{h};
  unsigned int info = 0;
  if (freexl_get_info(h, FREEXL_BIFF_PASSWORD, &info) == FREEXL_OK && info == FREEXL_BIFF_OBFUSCATED) {
    encrypted = true;
    return false;
  }
  unsigned int sheets = 0;
  if (freexl_get_info(h, FREEXL_BIFF_SHEET_COUNT, &sheets) != FREEXL_OK || sheets == 0) return false;
  size_t budget = kMaxWorkbookCells;
  // kMaxSheets also keeps this 16-bit counter from wrapping round when the file claims a huge
  // number of sheets.
  for (unsigned short i = 0; i < sheets && i < kMaxSheets; ++i) {
    TSheet sheet;
    const char* name = nullptr;
    if (freexl_get_worksheet_name(h, i, &name) == FREEXL_OK && name) sheet.Name = name;
    unsigned int rows = 0;
    unsigned short cols = 0;
    if (freexl_select_active_worksheet(h, i) == FREEXL_OK && freexl_worksheet_dimensions(h, &rows, &cols) == FREEXL_OK) {
      // Every cell costs a call to freexl, so only the area that SheetToHtml can write is read.
      const unsigned int rmax = std::min<unsigned int>(rows, kMaxExportRows);
      const unsigned short cmax = std::min<unsigned short>(cols, static_cast<unsigned short>(kMaxExportCols));
      // Without the budget test the loops would go on asking for cells that AddCell then drops.
      for (unsigned int r = 0; r < rmax && budget > 0; ++r)
        for (unsigned short c = 0; c < cmax && budget > 0; ++c) {
          FreeXL_CellValue v{};
          if (freexl_get_cell_value(h, r, c, &v) != FREEXL_OK) continue;
          std::string text;
          bool number = false;
          char buf[64];
          switch (v.type) {
            case FREEXL_CELL_INT:
              std::snprintf(buf, sizeof buf, "%d", v.value.int_value);
              text = buf;
              number = true;
              break;
            case FREEXL_CELL_DOUBLE:
              // Fifteen digits hide the rounding of binary fractions: 0.1 + 0.2 shows as 0.3.
              std::snprintf(buf, sizeof buf, "%.15g", v.value.double_value);
              text = buf;
              number = true;
              break;
            case FREEXL_CELL_TEXT:
            case FREEXL_CELL_SST_TEXT:
            // freexl hands dates and times over as ready text, so they are not marked as numbers.
            case FREEXL_CELL_DATE:
            case FREEXL_CELL_DATETIME:
            case FREEXL_CELL_TIME:
              if (v.value.text_value) text = v.value.text_value;
              break;
            default: break;
          }
          AddCell(sheet, budget, r, c, std::move(text), number);
        }
    }
    book.Sheets.push_back(std::move(sheet));
  }
  return !book.Sheets.empty();
}

// Binary workbooks are told apart first, then encrypted packages, then plain archives. The order
// matters because an encrypted package is a compound file too and may carry an old extension.
TWorkbookResult ReadWorkbook(const std::string& ext, const uint8_t* data, size_t size, const std::string& password,
                             TWorkbook& book, bool* asked) {
  book = TWorkbook{};
  if (asked) *asked = false;
  if (!data || size == 0) return wrFailed;
  try {
    if (ext == "xls" || ext == "xlt" || ext == "xlw" || ext == "xla") {
      if (IsCompoundFile(data, size) && !IsEncryptedPackage(data, size)) {
        // This check applies to "xls" alone; the other three extensions go straight to the reader.
        if (ext == "xls" && !HasXlsSummaryName(data, size)) return wrFailed;
        bool encrypted = false;
        if (ReadXls(data, size, book, encrypted)) return wrOk;
        if (encrypted) {
          if (asked) *asked = true;
          return wrPassword;
        }
        return wrFailed;
      }
    }
    if (IsCompoundFile(data, size)) {
      std::vector<uint8_t> plain;
      const TOfficeDecryptResult r = DecryptOfficePackage(data, size, password, plain);
      // A compound file that holds no encrypted package is some other document, so no password is
      // asked for.
      if (r == odNotEncrypted) return wrFailed;
      // Set before the outcome is known, so the caller learns that the file is protected even when
      // the password was right.
      if (asked) *asked = true;
      if (r != odDecrypted) return wrPassword;
      return ReadXlsx(plain.data(), plain.size(), book) ? wrOk : wrFailed;
    }
    if (ReadXlsx(data, size, book)) return wrOk;
    // An OpenDocument spreadsheet saved under an Excel name still opens.
    if (ReadOds(data, size, book)) return wrOk;
  } catch (const std::exception&) {
    // Drops whatever was read before the exception, so a failure does not leave half a workbook.
    book = TWorkbook{};
  }
  return wrFailed;
}

// Writes whole rows until the next one would pass the limit, so the result neither ends inside a
// tag or character nor lacks its closing tags. Empty is returned when not even the frame fits.
std::string SheetToHtml(const TSheet& sheet, size_t limit) {
  static const char kTail[] = "</table></body></html>";
  std::string html;
  if (sheet.Rows == 0 || sheet.Cols == 0) {
    html = "<html><body></body></html>";
    return html.size() <= limit ? html : std::string();
  }
  html =
      "<html><head><meta charset=\"utf-8\"><style>"
      "table{border-collapse:collapse}td,th{border:1px solid #d4d4d4;padding:1px 4px;white-space:nowrap}"
      "th{background:#f3f4f8;color:#505050;font-weight:normal}</style></head><body>"
      "<table cellspacing=\"0\" cellpadding=\"2\">";
  const uint32_t rows = std::min(sheet.Rows, kMaxExportRows);
  const uint32_t cols = std::min(sheet.Cols, kMaxExportCols);
  // Cells by position; a later duplicate of a cell wins as in the file.
  std::map<uint64_t, const TSheetCell*> at;
  // With the row in the upper 32 bits and the column in the lower, the map runs row by row from
  // left to right, just as the loops below do.
  for (const TSheetCell& c : sheet.Cells)
    if (c.Row < rows && c.Col < cols) at[(uint64_t{c.Row} << 32) | c.Col] = &c;
  // Room for the closing tags is set aside from the start; sizeof counts the final zero as well,
  // which leaves one byte to spare.
  const size_t room = limit > sizeof kTail ? limit - sizeof kTail : 0;
  std::string line = "<tr><th></th>";
  for (uint32_t c = 0; c < cols; ++c) line += "<th>" + ColumnName(c) + "</th>";
  line += "</tr>";
  // When the column headings do not fit, the table is closed without rows.
  if (html.size() + line.size() > room) return html.size() + sizeof kTail <= limit ? html + kTail : std::string();
  html += line;
  // One iterator moves along with the loops, so no cell needs a search of its own.
  auto it = at.begin();
  for (uint32_t r = 0; r < rows; ++r) {
    line = "<tr><th>" + std::to_string(r + 1) + "</th>";
    for (uint32_t c = 0; c < cols; ++c) {
      const uint64_t key = (uint64_t{r} << 32) | c;
      while (it != at.end() && it->first < key) ++it;
      if (it != at.end() && it->first == key) {
        line += it->second->Number ? "<td align=\"right\">" : "<td>";
        line += Escape(it->second->Text);
        line += "</td>";
      } else {
        line += "<td></td>";
      }
    }
    line += "</tr>";
    if (html.size() + line.size() > room) break;
    html += line;
  }
  html += kTail;
  return html;
}
