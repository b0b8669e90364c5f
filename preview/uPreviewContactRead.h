#pragma once
// Reading contacts: vCard text files (one or many cards) and the XML
// contact files of Windows Contacts. Links no Qt: the fuzz target and the
// tests call it without an interface.
#include <cstdint>
#include <string>
#include <vector>

#include "preview/uPreviewValues.h"

// A vCard property line split up: the property name followed by its
// parameters, and the value's components.
struct TVRecord {
  std::vector<std::string> Names;
  std::vector<std::string> Values;
};
using TVRecords = std::vector<TVRecord>;

// The file's bytes as UTF-8 text: a byte-order mark decides; else text
// whose bytes 1 and 3 are zero is UTF-16 little-endian, whose bytes 0 and 2
// are zero UTF-16 big-endian; else UTF-8, and Windows-1252 when the bytes
// are not UTF-8.
std::string DecodeContactText(const std::vector<uint8_t>& AData);
// The records of one card's text.
TVRecords SplitVCard(const std::string& ACard);
// The contact the records describe; its Name is empty when the card names
// no one.
TPreviewContact MapVCard(const TVRecords& ARecords);
// Every named contact of a vCard file; AFirstOnly stops after the first.
// False when no contact was found or the job was aborted.
bool ReadVCards(const std::vector<uint8_t>& AData, bool AFirstOnly, TPreviewContacts& AContacts,
                const TOnPreviewCanAbort& OnCanAbort);
// The one contact of a Windows Contacts file (also when it has no name).
bool ReadContactXml(const std::vector<uint8_t>& AData, TPreviewContacts& AContacts,
                    const TOnPreviewCanAbort& OnCanAbort);
// Which reader an extension selects: vCard for "vcard" and "vcf".
bool IsVCardExtension(const std::string& AExt);

// Quoted-printable text (RFC 2045) decoded to its bytes, read as UTF-8 or,
// failing that, Windows-1252.
std::string DecodeQuotedPrintable(const std::string& AText);
// Base64 decoded; characters outside its alphabet (line breaks, spaces,
// padding) are skipped.
std::vector<uint8_t> DecodeBase64Loose(const std::string& AText);
