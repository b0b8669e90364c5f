#pragma once
// The file-signature table: for each file type the bytes its files begin
// with, optionally the bytes they end with, and the flags that steer the
// carving pass. Built once by the TFileSignatures constructor; read-only after.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/uFunctions.h"

// A pattern element is a byte value 0..255, or -1 for any byte.
using TPattern = std::vector<int16_t>;

struct TSameSignature {
  std::string Ext;  // "." + lower-case extension to re-type to
  TPattern Data;    // empty: the fallback type
};

struct TSignature {
  std::string Ext;  // "." + lower-case extension
  TPattern Data;    // header, never empty
  TPattern EndData; // footer, empty when the type has none
  std::vector<TPattern> DuplicateBeginData;
  std::vector<TSameSignature> SameSignatures;
  bool CanDeepSearch = false;
  bool CanTruncate = false;
  bool CanSplitIfLastByteNotNil = false;
  int64_t MinSize = 0;
};
using TSignatures = std::vector<TSignature>;

struct TMasterFileType {
  std::string Ext;
  std::string Caption;
  int32_t Group = 0;
};
using TMasterFileTypes = std::vector<TMasterFileType>;

// The table and the language-text numbers of the type groups; filled by the
// one TFileSignatures object and emptied when it is freed.
extern TSignatures Signatures;
extern std::vector<int32_t> FileTypeGroupsLanguageID;

// "FFD8xx" -> {255, 216, -1}. Upper or lower case; an odd last character is ignored.
TPattern HexToPattern(const std::string& text);
// True when every non-wildcard element equals the byte at pos + j; false when
// the pattern does not fit in the buffer from pos (or is empty).
bool PatternMatches(const TPattern& pattern, TBytesView buf, int64_t pos);

class TFileSignatures {
 public:
  TFileSignatures();
  ~TFileSignatures();
  TFileSignatures(const TFileSignatures&) = delete;
  TFileSignatures& operator=(const TFileSignatures&) = delete;

  static void AddFileType(TMasterFileTypes& AFileTypes, int32_t aGroup, const std::string& anExt,
                          const std::string& aCaption);
  static void AddFileTypeGroup(std::vector<int32_t>& AFileTypeGroupsLanguageID, int32_t aLanguageID);
  // Whether the bytes of buf from AStart on begin like a file of AFileName's
  // type: AFound = some row of that extension fits, ASame = one such row matches.
  static void CheckFileSignature(const std::string& AFileName, TBytesView buf, int64_t AStart,
                                 bool& AFound, bool& ASame);
  // Ext of the last row whose header matches at AOffset; empty when none.
  static std::string GetFileExtBySignature(TBytesView buf, int64_t AOffset);
  // Index of the first row of an extension given as ".jpg" (any case); -1 when none.
  static int32_t FindRow(const std::string& dotExt);

 private:
  static void FillSignatures();
};

extern TFileSignatures* FileSignatures;
