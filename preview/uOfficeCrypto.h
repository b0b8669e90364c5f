#pragma once
// Decryption of Office 2007 and later files encrypted with a password
// (ECMA-376 Agile and Standard encryption): the compound file's
// EncryptionInfo stream says how, the EncryptedPackage stream holds the ZIP
// package. OpenSSL does the hashing and AES. Plain C++ without Qt.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum TOfficeDecryptResult { odNotEncrypted, odDecrypted, odWrongPassword, odUnsupported };

// Whether the bytes are a compound file holding an encrypted package.
bool IsEncryptedPackage(const uint8_t* AData, size_t ASize);
// Decrypts the package with a password (UTF-8); APackage holds the ZIP bytes
// on odDecrypted.
TOfficeDecryptResult DecryptOfficePackage(const uint8_t* AData, size_t ASize, const std::string& APassword,
                                          std::vector<uint8_t>& APackage);
// The same from the two streams themselves (tests build them directly).
TOfficeDecryptResult DecryptOfficeStreams(const std::vector<uint8_t>& AInfo, const std::vector<uint8_t>& APackageStream,
                                          const std::string& APassword, std::vector<uint8_t>& APackage);
