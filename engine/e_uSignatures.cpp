#include "engine/e_uSignatures.h"

#include <algorithm>
#include <cctype>
#include <exception>

TSignatures Signatures;
std::vector<int32_t> FileTypeGroupsLanguageID;
TFileSignatures* FileSignatures = nullptr;

namespace {

std::string LowerAscii(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

int32_t AddSignature(const std::string& ext, const std::string& header, const std::string& footer = {}) {
  TSignature s;
  s.Ext = "." + LowerAscii(ext);
  s.Data = HexToPattern(header);
  s.EndData = HexToPattern(footer);
  Signatures.push_back(std::move(s));
  return static_cast<int32_t>(Signatures.size()) - 1;
}

template <typename F>
void ForEachRow(const std::string& ext, F f) {
  const std::string e = "." + LowerAscii(ext);
  for (TSignature& s : Signatures)
    if (s.Ext == e) f(s);
}

TSignature* FirstRow(const std::string& ext) {
  const int32_t i = TFileSignatures::FindRow("." + ext);
  return i < 0 ? nullptr : &Signatures[static_cast<size_t>(i)];
}

void AddDuplicateBeginData(const std::string& ext, const std::string& pattern) {
  if (pattern.size() < 2) return;
  if (TSignature* s = FirstRow(ext)) s->DuplicateBeginData.push_back(HexToPattern(pattern));
}

void AddSameSignature(const std::string& ext, const std::string& sameExt, const std::string& pattern) {
  if (TSignature* s = FirstRow(ext)) s->SameSignatures.push_back({"." + LowerAscii(sameExt), HexToPattern(pattern)});
}

// The header an executable of the MZ family starts with.
constexpr const char* kMZ = "4D5Axxxxxx0000000400xxxxFFFFxx00";
constexpr const char* kOLE = "D0CF11E0A1B11AE1";
constexpr const char* kOOXML = "504B030414000600";
constexpr const char* kOOXMLEnd = "2E786D6C504B050600000000xxxxxxxxxxxxxxxxxxxxxxxxxxxx";

}  // namespace

TPattern HexToPattern(const std::string& text) {
  TPattern p;
  const size_t n = text.size() / 2;
  p.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    const char a = static_cast<char>(std::toupper(static_cast<unsigned char>(text[2 * i])));
    const char b = static_cast<char>(std::toupper(static_cast<unsigned char>(text[2 * i + 1])));
    if (a == 'X' || b == 'X') p.push_back(-1);
    else p.push_back(static_cast<int16_t>(16 * HexValue(a) + HexValue(b)));
  }
  return p;
}

bool PatternMatches(const TPattern& pattern, TBytesView buf, int64_t pos) {
  if (pattern.empty() || !buf.Contains(pos, static_cast<int64_t>(pattern.size()))) return false;
  for (size_t j = 0; j < pattern.size(); ++j)
    if (pattern[j] >= 0 && buf.Data[static_cast<size_t>(pos) + j] != static_cast<uint8_t>(pattern[j]))
      return false;
  return true;
}

TFileSignatures::TFileSignatures() {
  try {
    FillSignatures();
    for (int32_t id = 5; id <= 11; ++id) AddFileTypeGroup(FileTypeGroupsLanguageID, id);
  } catch (const std::exception&) {
  }
}

TFileSignatures::~TFileSignatures() {
  Signatures.clear();
  FileTypeGroupsLanguageID.clear();
}

void TFileSignatures::FillSignatures() {
  Signatures.clear();
  AddSignature("386", kMZ);
  AddSignature("ani", "52494646xxxxxxxx41434F4E");
  AddSignature("asf", "3026B2758E66CF11A6D900AA0062CE6C");
  AddSignature("avi", "52494646xxxxxxxx415649204C495354");
  AddSignature("ax", kMZ);
  AddSignature("bmp", "424Dxxxxxx0000000000xxxx00002800");
  // "BZh", the block size digit, then the first block's magic (the digits of
  // pi): the old four bytes matched random data often enough to carve it.
  AddSignature("bz", "425A68xx314159265359");
  AddSignature("cab", "4D534346");
  AddSignature("chm", "49545346");
  AddSignature("cpl", kMZ);
  AddSignature("cr2", "49492A0010000000");
  AddSignature("crw", "4949xxxxxxxx4845415043434452");
  AddSignature("cur", "00000200xx00");
  AddSignature("dll", kMZ);
  AddSignature("doc", kOLE);
  AddSignature("docx", kOOXML, kOOXMLEnd);
  AddSignature("dot", kOLE);
  AddSignature("drv", "4D5Axxxxxx000000xx00xxxxFFFFxx00");
  AddSignature("efi", kMZ);
  AddSignature("exe", kMZ);
  AddSignature("fon", kMZ);
  AddSignature("gif", "47494638xx61");
  AddSignature("gz", "1F8B08");
  AddSignature("hlp", "3F5F0300");
  AddSignature("ico", "00000100");
  AddSignature("jfi", "FFD8FF");
  AddSignature("jfif", "FFD8FF");
  AddSignature("jpe", "FFD8FF");
  AddSignature("jpeg", "FFD8FF");
  AddSignature("jpg", "FFD8FF", "FFD9");
  AddSignature("mdb", "000100005374616E64617264204A6474204442");
  AddSignature("mid", "4D546864");
  AddSignature("midi", "4D546864");
  AddSignature("mny", "000100004D534953414D204461746162617365");
  AddSignature("mov", "xxxxxxxx6D6F6F76");
  AddSignature("mp3", "FFFB");
  AddSignature("mp3", "FFFA");
  AddSignature("mp3", "494433");
  AddSignature("mpeg", "000001BA2100xxxxxx80xxxx000001BB00xx80xxxxxxE1FF");
  AddSignature("mpg", "000001BA2100xxxxxx80xxxx000001BB00xx80xxxxxxE1FF");
  AddSignature("msc", kOLE);
  AddSignature("msi", kOLE);
  AddSignature("ocx", kMZ);
  AddSignature("odp", "504B0304");
  AddSignature("ods", "504B0304");
  AddSignature("odt", "504B0304");
  AddSignature("p65", kOLE);
  AddSignature("pdf", "25504446");
  AddSignature("png", "89504E470D0A1A0A");
  AddSignature("pot", kOLE);
  AddSignature("ppp", kOLE);
  AddSignature("pps", kOLE);
  AddSignature("ppt", kOLE);
  AddSignature("pptx", kOOXML, kOOXMLEnd);
  AddSignature("ppz", "4D534346");
  AddSignature("psd", "38425053");
  // "Rar!" 1A 07 opens both the older and the fifth archive format; the three
  // letters alone turn up in random data and text.
  AddSignature("rar", "526172211A07");
  AddSignature("riff", "52494646");
  AddSignature("rm", "2E524D46");
  AddSignature("rmi", "52494646xxxxxxxx524D494464617461");
  AddSignature("rtf", "7B5C72746631");
  AddSignature("scr", kMZ);
  AddSignature("swf", "465753");
  AddSignature("sys", "4D5A9000030000000400xxxxFFFFxx00");
  AddSignature("tif", "49492A00");
  AddSignature("tiff", "4D4D002A");
  AddSignature("vbx", kMZ);
  AddSignature("vsd", kOLE);
  AddSignature("vxd", kMZ);
  AddSignature("wav", "52494646xxxxxxxxxx415645666D7420");
  AddSignature("wiz", kOLE);
  AddSignature("wma", "3026B2758E66CF11");
  AddSignature("wmf", "D7CDC69A");
  AddSignature("wri", "xxBE000000AB0000000000000000");
  AddSignature("xla", kOLE);
  AddSignature("xls", kOLE);
  AddSignature("xlsx", kOOXML, kOOXMLEnd);
  AddSignature("xlt", kOLE);
  AddSignature("xlw", kOLE);
  AddSignature("zip", "504B0304");
  // Clips that begin with their file-type box: QuickTime names its brand
  // "qt  "; every other brand is an MP4. Clips that begin with the media
  // data are QuickTime's older layout. These rows come last so that the
  // numbers of the rows above, which name the type folders, stay as they were.
  AddSignature("mov", "xxxxxxxx6674797071742020");
  AddSignature("mp4", "xxxxxxxx66747970");
  AddSignature("mov", "xxxxxxxx6D646174");

  for (const char* e : {"ani", "asf", "avi", "bmp", "bz", "cab", "chm", "crw", "cur", "doc",
                        "docx", "gif", "gz", "hlp", "ico", "jpg", "mdb", "mid", "mny", "mov",
                        "mp3", "mp4", "mpg", "odp", "ods", "odt", "pdf", "png", "psd", "rar", "rtf",
                        "rm", "rmi", "swf", "tif", "tiff", "wav", "wma", "wmf", "wri", "zip"})
    ForEachRow(e, [](TSignature& s) { s.CanDeepSearch = true; });
  for (const char* e : {"gif", "pdf", "png", "rar", "rtf", "wmf"})
    ForEachRow(e, [](TSignature& s) { s.CanTruncate = true; });
  for (const char* p : {"FFFF", "FF7F", "FEFF", "FE7F", "2C01"}) AddDuplicateBeginData("jpg", p);

  AddSameSignature("doc", "doc", "4D6963726F736F667420576F7264");
  AddSameSignature("doc", "xls", "4D6963726F736F667420457863656C");
  AddSameSignature("doc", "ppt", "4D6963726F736F667420506F776572506F696E74");
  AddSameSignature("docx", "docx", "776F72642F5F72656C73");
  AddSameSignature("docx", "xlsx", "786C2F5F72656C73");
  AddSameSignature("docx", "pptx", "7070742F736C696465732F5F72656C73");
  AddSameSignature("odp", "odp",
                   "6D696D65747970656170706C69636174696F6E2F766E642E6F617369732E6F70656E646F63756D"
                   "656E742E70726573656E746174696F6E504B0304");
  AddSameSignature("odp", "ods",
                   "6D696D65747970656170706C69636174696F6E2F766E642E6F617369732E6F70656E646F63756D"
                   "656E742E7370726561647368656574504B");
  AddSameSignature("odp", "odt",
                   "6D696D65747970656170706C69636174696F6E2F766E642E6F617369732E6F70656E646F63756D"
                   "656E742E74657874504B");
  AddSameSignature("odp", "zip", "");
  ForEachRow("mp3", [](TSignature& s) {
    s.CanSplitIfLastByteNotNil = true;
    s.MinSize = 1048576;
  });
}

void TFileSignatures::AddFileType(TMasterFileTypes& AFileTypes, int32_t aGroup, const std::string& anExt,
                                  const std::string& aCaption) {
  try {
    AFileTypes.push_back({"." + TrimBlanks(anExt), TrimBlanks(aCaption), aGroup});
  } catch (const std::exception&) {
  }
}

void TFileSignatures::AddFileTypeGroup(std::vector<int32_t>& ids, int32_t aLanguageID) {
  try {
    ids.push_back(aLanguageID);
  } catch (const std::exception&) {
  }
}

int32_t TFileSignatures::FindRow(const std::string& dotExt) {
  const std::string e = LowerAscii(dotExt);
  for (size_t i = 0; i < Signatures.size(); ++i)
    if (Signatures[i].Ext == e) return static_cast<int32_t>(i);
  return -1;
}

void TFileSignatures::CheckFileSignature(const std::string& AFileName, TBytesView buf, int64_t AStart,
                                         bool& AFound, bool& ASame) {
  AFound = false;
  ASame = false;
  try {
    const size_t dot = AFileName.rfind('.');
    if (dot == std::string::npos) return;
    std::string ext = LowerAscii(AFileName.substr(dot));
    // A localised resource (name.dll.mui) is tested as the file it belongs to.
    if (IsStringInArray(ext, {".mui"}, false)) {
      const std::string stem = AFileName.substr(0, dot);
      const size_t dot2 = stem.rfind('.');
      if (dot2 != std::string::npos) {
        const std::string inner = LowerAscii(stem.substr(dot2));
        if ((inner.size() == 4 || inner.size() == 5) && stem.size() > inner.size()) ext = inner;
      }
    }
    if (ext.size() < 2) return;
    for (const TSignature& s : Signatures) {
      if (s.Ext != ext) continue;
      if (!buf.Contains(AStart, static_cast<int64_t>(s.Data.size()))) continue;
      AFound = true;
      if (PatternMatches(s.Data, buf, AStart)) {
        ASame = true;
        return;
      }
    }
  } catch (const std::exception&) {
  }
}

std::string TFileSignatures::GetFileExtBySignature(TBytesView buf, int64_t AOffset) {
  std::string result;
  try {
    for (const TSignature& s : Signatures)
      if (PatternMatches(s.Data, buf, AOffset)) result = s.Ext;
  } catch (const std::exception&) {
  }
  return result;
}
