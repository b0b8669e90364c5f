// The spreadsheet preview's readers over hostile bytes: Excel 2007 and
// OpenDocument packages, their sheet XML, the sheet export, and Standard
// encryption headers (its spin count is fixed; Agile's comes from the file
// and a large one is a slow input, not a fault). The first byte picks.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "preview/uOfficeCrypto.h"
#include "preview/uSheetReaders.h"
#include "tests/fuzz/gsf_leaks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t road = data[0] % 5;
  const uint8_t* d = data + 1;
  const size_t n = size - 1;
  const std::string xml(reinterpret_cast<const char*>(d), n);
  TWorkbook book;
  switch (road) {
    case 0: ReadXlsx(d, n, book); break;
    case 1: ReadOds(d, n, book); break;
    case 2: {
      TSheet sheet;
      XlsxSheetXml(xml, {"a", "<b>"}, sheet);
      book.Sheets.push_back(sheet);
      break;
    }
    case 3:
      OdsContentXml(xml, book);
      OdsActiveSheet(xml, book);
      break;
    case 4: {
      if (n < 8 || d[2] != 2 || d[3] != 0) return 0;  // Standard only
      const size_t half = n / 2;
      std::vector<uint8_t> info(d, d + half), pkg(d + half, d + n), out;
      DecryptOfficeStreams(info, pkg, "pw", out);
      return 0;
    }
  }
  for (const TSheet& s : book.Sheets) SheetToHtml(s, 65536);
  return 0;
}
