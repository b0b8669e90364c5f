#pragma once
// The decoders behind the document preview: plain text, the password flag
// and the summary information of Word (binary and 2007), OpenDocument,
// PalmDoc, RTF, WordPerfect and Write files, and the formatted paragraphs of
// Word 2007 and RTF documents. Plain C++ without Qt, so the fuzz targets and
// the tests call them without a window. Every structure is found-file data:
// nothing here trusts an offset, a count or a length it reads.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "engine/e_uTypes.h"

// The summary information of Word and OpenDocument files; dates are
// TDateTime values, 0 when unset.
struct TDocSummary {
  std::string Title, Author, Template, Company, Manager, LastAuthor;
  int64_t PageCount = 0;
  TDateTime Created = 0, LastSaved = 0, LastPrinted = 0;
};

// One run of text with one look; Size in points, 0 for the default.
struct TDocRun {
  std::string Text;
  bool Bold = false, Italic = false, Underline = false;
  double Size = 0;
};
using TDocParagraph = std::vector<TDocRun>;
using TDocParagraphs = std::vector<TDocParagraph>;

struct TDocContent {
  std::string Text;  // UTF-8, lines separated by '\n'
  bool PasswordProtected = false;
  bool HasSummary = false;
  TDocSummary Summary;
};

enum TDocKind : int { dkWord, dkWordX, dkOdp, dkOds, dkOdt, dkPalm, dkRtf, dkWpd, dkWri };

// The kind of an extension (lower case, without the dot); any extension
// not in the table is read as a Word binary document.
TDocKind DocumentKindOf(const std::string& AExt);
// Whether the data starts as the kind's files do (PalmDoc has no mark).
bool DocumentSignatureMatches(TDocKind AKind, const uint8_t* AData, size_t ASize);
const char* DocumentFormatName(TDocKind AKind);
// The text, password flag and summary of a document; false when the parser
// failed (the content then holds what was found before the failure, the
// password flag included).
bool ReadDocument(TDocKind AKind, const uint8_t* AData, size_t ASize, TDocContent& AContent);

// --- the pieces, for the frame, the spreadsheet readers and the tests ---

// The largest member a ZIP reader unpacks: a found file's main part beyond
// this is a zip bomb or garbage, not a document to preview.
constexpr size_t kZipMemberLimit = 64 * 1024 * 1024;
// One member of a ZIP archive held in memory, by its exact name; false when
// absent, damaged or larger than ALimit.
bool ZipMember(const uint8_t* AData, size_t ASize, const std::string& AName, std::string& AOut,
               size_t ALimit = kZipMemberLimit);

// Word 2007 body and RTF as formatted paragraphs, and their plain text.
bool ReadDocxParagraphs(const uint8_t* AData, size_t ASize, TDocParagraphs& AParas);
bool ReadRtfParagraphs(const uint8_t* AData, size_t ASize, TDocParagraphs& AParas);
std::string ParagraphsText(const TDocParagraphs& AParas);

// The text of the XML bodies: Word 2007's document.xml and OpenDocument's
// content.xml; the summary parts of both.
bool DocxXmlParagraphs(const std::string& AXml, TDocParagraphs& AParas);
bool OdfXmlText(const std::string& AXml, std::string& AText);
void ReadOoxmlProperties(const std::string& ACore, const std::string& AApp, TDocSummary& ASummary);
void ReadOdfMeta(const std::string& AMeta, TDocSummary& ASummary);

bool ReadPalmDoc(const uint8_t* AData, size_t ASize, std::string& AText);

// An OLE property set (\005SummaryInformation or \005DocumentSummaryInformation)
// into the summary; false when the stream is no property set.
bool ReadPropertySet(const uint8_t* AData, size_t ASize, TDocSummary& ASummary);

// Word binary (compound file), WordPerfect and Write: in uDocBinary.cpp.
bool ReadWordBinary(const uint8_t* AData, size_t ASize, TDocContent& AContent);
bool ReadWordPerfect(const uint8_t* AData, size_t ASize, std::string& AText);
bool ReadWrite(const uint8_t* AData, size_t ASize, std::string& AText);

// Streams of a compound file held in memory (libgsf); empty when the file
// or the stream is missing or larger than ALimit. Path parts split by '/'.
bool OleStream(const uint8_t* AData, size_t ASize, const std::string& APath, std::vector<uint8_t>& AOut,
               size_t ALimit = kZipMemberLimit);
bool IsCompoundFile(const uint8_t* AData, size_t ASize);

// Text in a Windows code page as UTF-8 (glibc iconv; unknown pages read as
// 1252). Bytes that do not convert become U+FFFD.
std::string CodepageToUtf8(const std::string& ABytes, int ACodepage);
// ISO 8601 ("2024-05-01T10:20:30Z") as TDateTime; 0 when unreadable.
TDateTime IsoToDateTime(const std::string& AText);

// Appends a code point as UTF-8; one no text may hold (0, a surrogate, past
// U+10FFFF) becomes U+FFFD.
void AppendUtf8(std::string& out, uint32_t cp);

// The element and attribute steps the office readers share. Elements and
// attributes are known by their local names: the namespace prefix of a
// part's elements varies by writer.
namespace docxml {
// A pugixml document parsed from a string; false on malformed XML.
bool ParseXml(pugi::xml_document& doc, const std::string& xml);
const char* LocalOf(const char* name);
bool Is(const pugi::xml_node& n, const char* local);
const char* Attr(const pugi::xml_node& n, const char* local);
pugi::xml_node Child(const pugi::xml_node& n, const char* local);
}  // namespace docxml
