#pragma once
// The workbook readers behind the spreadsheet preview: Excel 2007 (.xlsx and
// its macro and template twins, decrypted first when Office encrypted it),
// OpenDocument spreadsheets and Excel 97-2003 (.xls, through freexl), and the
// export of one sheet as an HTML table. Plain C++ without Qt.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct TSheetCell {
  uint32_t Row = 0, Col = 0;  // from 0
  std::string Text;
  bool Number = false;  // right-aligned in the table
};

struct TSheet {
  std::string Name;
  uint32_t Rows = 0, Cols = 0;  // the used range: last row and column + 1
  std::vector<TSheetCell> Cells;
};

struct TWorkbook {
  std::vector<TSheet> Sheets;
  int Active = 1;  // counted from 1
};

enum TWorkbookResult { wrOk, wrFailed, wrPassword };

// Caps that keep a hostile workbook from taking the machine: cells kept per
// workbook and the table the export draws.
constexpr size_t kMaxWorkbookCells = 2000000;
constexpr uint32_t kMaxExportRows = 5000;
constexpr uint32_t kMaxExportCols = 256;

// Opens a workbook of any of the spreadsheet preview's extensions. wrPassword
// when it is encrypted and APassword does not open it (APasswordAsked tells
// whether the file asked at all, as the frame's notice needs).
TWorkbookResult ReadWorkbook(const std::string& AExt, const uint8_t* AData, size_t ASize,
                             const std::string& APassword, TWorkbook& ABook, bool* APasswordAsked = nullptr);

// The separate readers, for the fuzz targets and the tests.
bool ReadXlsx(const uint8_t* AData, size_t ASize, TWorkbook& ABook);
bool ReadOds(const uint8_t* AData, size_t ASize, TWorkbook& ABook);
// The XML parts inside them: one worksheet of an .xlsx (with the shared
// strings), an .ods content part and its view settings.
bool XlsxSheetXml(const std::string& AXml, const std::vector<std::string>& AShared, TSheet& ASheet);
bool OdsContentXml(const std::string& AXml, TWorkbook& ABook);
void OdsActiveSheet(const std::string& ASettingsXml, TWorkbook& ABook);
// An .xls needs the name of the summary stream somewhere in its bytes (as
// UTF-16 "\005DocumentSummaryInformation"); AEncrypted tells a protected
// file that freexl cannot open.
bool HasXlsSummaryName(const uint8_t* AData, size_t ASize);
bool ReadXls(const uint8_t* AData, size_t ASize, TWorkbook& ABook, bool& AEncrypted);

// One sheet as an HTML page, cut to at most ALimit characters (the table is
// closed where it is cut). Text is escaped: cell contents never become markup.
std::string SheetToHtml(const TSheet& ASheet, size_t ALimit);
// The spreadsheet's column name of a 0-based index (0 → "A", 26 → "AA").
std::string ColumnName(uint32_t ACol);
// "B12" → column 1, row 11; false for anything else.
bool ParseCellRef(const char* ARef, uint32_t& ACol, uint32_t& ARow);
