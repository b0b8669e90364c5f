#pragma once
// The 76 text encodings of the hex/text viewer: captions, groups, which of
// them this system can convert, and the conversion of 8-bit text to UTF-16.
// Every row but the Unicode ones is a single-byte code page; conversion goes
// through glibc iconv, with built-in tables for EBCDIC, KOI8 and ISO when the
// system lacks the page.
#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

enum TATEncoding : int {
  vEncANSI, vEncOEM, vEncEBCDIC, vEncKOI8, vEncISO, vEncMac,
  vEncWEuroDOS, vEncWEuroISO1, vEncWEuroISO2, vEncWEuroMac, vEncWEuroWin,
  vEncCEuroDOS, vEncCEuroISO, vEncCEuroMac, vEncCEuroWin,
  vEncBalDOS, vEncBalISO1, vEncBalISO2, vEncBalWin,
  vEncCyrDOS, vEncCyrISO, vEncCyrKOI8R, vEncCyrKOI8U, vEncCyrMacC, vEncCyrMacU, vEncCyrWin,
  vEncUSOEM,
  vEncGreekDOS, vEncGreekISO, vEncGreekMac, vEncGreekWin,
  vEncLatin3,
  vEncTurDOS, vEncTurISO, vEncTurMac, vEncTurWin,
  vEncArDOS1, vEncArDOS2, vEncArDOS3, vEncArISO, vEncArMac, vEncArWin,
  vEncHebDOS, vEncHebISO1, vEncHebISO2, vEncHebMac, vEncHebWin,
  vEncThai, vEncViet,
  vEncEBUSCanada, vEncEBInternational, vEncEBLatin1, vEncEBLatin2, vEncEBGreek,
  vEncEBGreekModern, vEncEBGermany, vEncEBDenmarkNorway, vEncEBFinlandSweden,
  vEncEBUnitedKingdom, vEncEBFrance, vEncEBIcelandic, vEncEBCyrRussian, vEncEBCyrSerbian,
  vEncEBItaly, vEncEBLatinAmerica, vEncEBJapaneseKatExt, vEncEBKoreanExt, vEncEBArabic,
  vEncEBHebrew, vEncEBThai, vEncEBTurkish, vEncEBTurkishLatin5,
  vEncUnicode7, vEncUnicode8, vEncUnicodeLE, vEncUnicodeBE
};
constexpr int ATEncodingCount = 76;

// The code page the system's "ANSI" text is read in. Linux has no such
// setting; Windows-1252 is what the data this program meets most often uses.
constexpr int ATAnsiCodePage = 1252;

bool IsValidEncoding(int row);
bool IsUnicode16Encoding(int row);  // the two UTF-16 rows
int CodePageOf(int row);
int EncodingGroupOf(int row);
QString EncodingCaption(int row);
QString EncodingGroupName(int group);
QString EncodingName(int row);
bool IsEncodingSupported(int row);

// Fills the installed flags. The probe says whether a converter for an iconv
// name exists; tests pass their own to act out a system lacking pages.
using TCodePageProbe = std::function<bool(const char* iconvName)>;
void DetectInstalledCodePages(const TCodePageProbe& probe = {});

QString ConvertWithCodePage(const QByteArray& text, int row);
QString EncodingToWide(const QByteArray& text, int row);
QString UTF16BytesToWide(const uint8_t* bytes, int64_t count, bool bigEndian);
// "0A FF ..."; a byte inside one of the unread ranges [from, to) (sorted,
// positions in text) is "??".
QString HexDumpText(const QByteArray& text, const std::vector<std::pair<int64_t, int64_t>>& unread = {});
void ZeroBytesToBlanks(QByteArray& text);
void ZeroCharsToBlanks(QString& text);
// The system ANSI code page's reading of 8-bit text.
QString AnsiToWide(const QByteArray& text);
