/*
 * Checks a password against the EncryptionInfo stream and, if it fits, decrypts the
 * EncryptedPackage stream in memory. DecryptOfficePackage pulls both streams out of the compound
 * file; DecryptOfficeStreams reads the version pair and hands over to Agile (XML description) or
 * Standard (binary header). Both spin the salted password into a hash, derive AES keys from it and
 * compare a decrypted verifier with its hash before they touch the package. No state is kept
 * between calls, and the output counts only when the result is odDecrypted.
 */
#include "preview/uOfficeCrypto.h"

#include <openssl/evp.h>

#include <pugixml.hpp>

#include <algorithm>
#include <cstring>

#include "engine/uFunctions.h"
#include "preview/uDocReaders.h"

namespace {

using TBytes = std::vector<uint8_t>;

// Agile encryption's block keys (the standard's fixed values).
const uint8_t kBlockVerifierInput[8] = {0xfe, 0xa7, 0xd2, 0x76, 0x3b, 0x4b, 0x9e, 0x79};
const uint8_t kBlockVerifierHash[8] = {0xd7, 0xaa, 0x0f, 0x6d, 0x30, 0x61, 0x34, 0x4e};
const uint8_t kBlockKeyValue[8] = {0x14, 0x6e, 0x0b, 0xe7, 0xab, 0xac, 0xd0, 0xd6};
// Agile packages are encrypted in pieces of this many bytes, each with its own IV.
constexpr size_t kSegment = 4096;
// Office writes 100000; a file asking for billions would hang the preview.
constexpr uint32_t kMaxSpinCount = 10000000;
constexpr uint32_t kStandardSpinCount = 50000;
constexpr size_t kMaxPackage = 256 * 1024 * 1024;

TBytes Utf16Password(const std::string& pw) {
  const std::u16string w = Utf8ToUtf16(pw);
  TBytes out;
  // Office takes at most 255 characters of a password.
  for (size_t i = 0; i < w.size() && i < 255; ++i) {
    // Low byte first, whatever the machine's byte order: "A" (0x0041) becomes 41 00. A surrogate
    // pair counts as two towards the 255.
    out.push_back(static_cast<uint8_t>(w[i] & 0xFF));
    out.push_back(static_cast<uint8_t>(w[i] >> 8));
  }
  return out;
}

// Digest of a followed by b; either may be empty. out must be a different vector from a and b,
// because it is resized before they are read. It ends at the digest's real length, or empty on
// failure.
bool Hash(const EVP_MD* md, const TBytes& a, const TBytes& b, TBytes& out) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (!ctx) return false;
  unsigned len = 0;
  out.resize(EVP_MAX_MD_SIZE);
  const bool ok = EVP_DigestInit_ex(ctx, md, nullptr) == 1 && EVP_DigestUpdate(ctx, a.data(), a.size()) == 1 &&
                  EVP_DigestUpdate(ctx, b.data(), b.size()) == 1 && EVP_DigestFinal_ex(ctx, out.data(), &len) == 1;
  EVP_MD_CTX_free(ctx);
  out.resize(ok ? len : 0);
  return ok;
}

TBytes Le32(uint32_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}

// H0 = H(salt + password), Hn = H(iterator + Hn-1).
bool SpunHash(const EVP_MD* md, const TBytes& salt, const std::string& pw, uint32_t spin, TBytes& h) {
  // h now holds H0, and a spin count of 0 would leave it so.
  if (!Hash(md, salt, Utf16Password(pw), h)) return false;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (!ctx) return false;
  bool ok = true;
  unsigned len = 0;
  for (uint32_t i = 0; i < spin && ok; ++i) {
    const TBytes it = Le32(i);
    // Works in place: the old h is fully taken in before the final call writes the new digest over
    // it. The length never changes, since every round uses the same digest.
    ok = EVP_DigestInit_ex(ctx, md, nullptr) == 1 && EVP_DigestUpdate(ctx, it.data(), 4) == 1 &&
         EVP_DigestUpdate(ctx, h.data(), h.size()) == 1 && EVP_DigestFinal_ex(ctx, h.data(), &len) == 1;
  }
  EVP_MD_CTX_free(ctx);
  return ok;
}

const EVP_CIPHER* AesCipher(size_t keyBytes, bool cbc) {
  switch (keyBytes) {
    case 16: return cbc ? EVP_aes_128_cbc() : EVP_aes_128_ecb();
    case 24: return cbc ? EVP_aes_192_cbc() : EVP_aes_192_ecb();
    case 32: return cbc ? EVP_aes_256_cbc() : EVP_aes_256_ecb();
    default: return nullptr;
  }
}

// The key's length picks AES-128, 192 or 256, and a null iv picks ECB instead of CBC. Input must
// be whole 16-byte blocks. A wrong key is not noticed here; it just yields garbage, so callers
// must check the result themselves.
bool AesDecrypt(const TBytes& key, const TBytes* iv, const uint8_t* in, size_t n, TBytes& out) {
  const EVP_CIPHER* c = AesCipher(key.size(), iv != nullptr);
  if (!c || n % 16 != 0) return false;
  // OpenSSL gets a bare pointer and reads 16 bytes from it.
  if (iv && iv->size() < 16) return false;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (!ctx) return false;
  out.resize(n + 16);
  int l1 = 0, l2 = 0;
  // Padding is switched off because these streams carry their true length elsewhere; left on, the
  // final call would reject or strip the last block.
  bool ok = EVP_DecryptInit_ex(ctx, c, nullptr, key.data(), iv ? iv->data() : nullptr) == 1 &&
            EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
            EVP_DecryptUpdate(ctx, out.data(), &l1, in, static_cast<int>(n)) == 1 &&
            EVP_DecryptFinal_ex(ctx, out.data() + l1, &l2) == 1;
  EVP_CIPHER_CTX_free(ctx);
  out.resize(ok ? static_cast<size_t>(l1 + l2) : 0);
  return ok;
}

// Cut or pad (with 0x36, as the standard says) to a length.
TBytes Fit(TBytes b, size_t n, uint8_t pad) {
  b.resize(n, pad);
  return b;
}

bool Base64(const char* s, TBytes& out) {
  out.clear();
  if (!s) return false;
  uint32_t acc = 0;
  int bits = 0;
  for (const char* p = s; *p; ++p) {
    const char c = *p;
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '+') v = 62;
    else if (c == '/') v = 63;
    else if (c == '=') break;
    else if (c == ' ' || c == '\n' || c == '\r' || c == '\t') continue;
    else return false;
    // Six bits come in per character and a byte goes out once eight are waiting. "TW" gives 19 and
    // 22, so acc is 1238 with 12 bits; shifted right by 4 that is 77, and 4 bits stay for the next
    // byte. Older bits drifting off the top of acc have already been written.
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<uint8_t>(acc >> bits));
    }
    if (out.size() > 1024 * 1024) return false;
  }
  return true;
}

const EVP_MD* Digest(const char* name) {
  if (!name) return nullptr;
  std::string n(name);
  std::transform(n.begin(), n.end(), n.begin(), [](unsigned char c) { return std::toupper(c); });
  if (n == "SHA1" || n == "SHA-1") return EVP_sha1();
  if (n == "SHA256") return EVP_sha256();
  if (n == "SHA384") return EVP_sha384();
  if (n == "SHA512") return EVP_sha512();
  if (n == "MD5") return EVP_md5();
  return nullptr;
}

// Compares only the part after the namespace prefix, so the prefix a file chose does not matter.
// Null means the attribute is absent, as opposed to empty; the pointer belongs to the document and
// lives only as long as it does.
const char* LocalAttr(const pugi::xml_node& n, const char* local) {
  for (const pugi::xml_attribute& a : n.attributes()) {
    const char* name = a.name();
    const char* colon = std::strrchr(name, ':');
    if (std::strcmp(colon ? colon + 1 : name, local) == 0) return a.value();
  }
  return nullptr;
}
pugi::xml_node FindLocal(const pugi::xml_node& n, const char* local, int depth = 0) {
  // Bounds the recursion on deeply nested XML. The search is depth first and returns the first
  // match in document order.
  if (depth > 8) return {};
  for (pugi::xml_node c : n.children()) {
    if (c.type() != pugi::node_element) continue;
    const char* name = c.name();
    const char* colon = std::strrchr(name, ':');
    if (std::strcmp(colon ? colon + 1 : name, local) == 0) return c;
    if (pugi::xml_node f = FindLocal(c, local, depth + 1)) return f;
  }
  return {};
}

TOfficeDecryptResult Agile(const TBytesView info, const TBytesView pkg, const std::string& pw, TBytes& out) {
  pugi::xml_document doc;
  // The XML starts after the two version numbers and four more bytes.
  const TBytesView xml = info.Sub(8, static_cast<int64_t>(info.Size) - 8);
  if (!xml.Size || doc.load_buffer(xml.Data, xml.Size).status != pugi::status_ok) return odUnsupported;
  pugi::xml_node root = doc.document_element();
  pugi::xml_node keyData = FindLocal(root, "keyData");
  pugi::xml_node enc = FindLocal(root, "encryptedKey");
  if (!keyData || !enc) return odUnsupported;
  const EVP_MD* md = Digest(LocalAttr(enc, "hashAlgorithm"));
  const EVP_MD* dataMd = Digest(LocalAttr(keyData, "hashAlgorithm"));
  const long keyBits = std::strtol(LocalAttr(enc, "keyBits") ? LocalAttr(enc, "keyBits") : "0", nullptr, 10);
  const long dataBlock = std::strtol(LocalAttr(keyData, "blockSize") ? LocalAttr(keyData, "blockSize") : "0", nullptr, 10);
  // A missing count becomes -1 and is refused below, while an explicit 0 is accepted.
  const long spin = std::strtol(LocalAttr(enc, "spinCount") ? LocalAttr(enc, "spinCount") : "-1", nullptr, 10);
  const char* cipher = LocalAttr(enc, "cipherAlgorithm");
  if (!md || !dataMd || !(keyBits == 128 || keyBits == 192 || keyBits == 256) || dataBlock != 16 || spin < 0 ||
      spin > static_cast<long>(kMaxSpinCount) || !cipher || std::strcmp(cipher, "AES") != 0)
    return odUnsupported;
  TBytes salt, vin, vhash, kval, dataSalt;
  if (!Base64(LocalAttr(enc, "saltValue"), salt) || !Base64(LocalAttr(enc, "encryptedVerifierHashInput"), vin) ||
      !Base64(LocalAttr(enc, "encryptedVerifierHashValue"), vhash) ||
      !Base64(LocalAttr(enc, "encryptedKeyValue"), kval) || !Base64(LocalAttr(keyData, "saltValue"), dataSalt) ||
      salt.size() < 16 || dataSalt.size() < 16)
    return odUnsupported;
  TBytes h;
  if (!SpunHash(md, salt, pw, static_cast<uint32_t>(spin), h)) return odUnsupported;
  const size_t keyBytes = static_cast<size_t>(keyBits / 8);
  // The one slow spun hash serves three keys: each is H(h + its block key), fitted to the key
  // length. For a 256-bit key a SHA-512 digest is cut from 64 to 32 bytes, and a SHA-1 digest of
  // 20 gets 12 bytes of padding.
  auto derive = [&](const uint8_t* block, TBytes& key) {
    TBytes k;
    if (!Hash(md, h, TBytes(block, block + 8), k)) return false;
    key = Fit(k, keyBytes, 0x36);
    return true;
  };
  TBytes k1, k2, k3, input, hashValue, secret;
  const TBytes iv = Fit(salt, 16, 0x36);
  if (!derive(kBlockVerifierInput, k1) || !derive(kBlockVerifierHash, k2) || !derive(kBlockKeyValue, k3))
    return odUnsupported;
  if (!AesDecrypt(k1, &iv, vin.data(), vin.size(), input) || !AesDecrypt(k2, &iv, vhash.data(), vhash.size(), hashValue) ||
      !AesDecrypt(k3, &iv, kval.data(), kval.size(), secret))
    return odWrongPassword;
  input.resize(std::min(input.size(), salt.size()));
  TBytes check;
  // The decrypted hash comes in whole AES blocks and may be longer than the digest (20 bytes of
  // SHA-1 take 32), so only the digest's length is compared. This is where a wrong password shows.
  if (!Hash(md, input, {}, check) || hashValue.size() < check.size() ||
      std::memcmp(hashValue.data(), check.data(), check.size()) != 0)
    return odWrongPassword;
  const long dataKeyBits = std::strtol(LocalAttr(keyData, "keyBits") ? LocalAttr(keyData, "keyBits") : "0", nullptr, 10);
  if (!(dataKeyBits == 128 || dataKeyBits == 192 || dataKeyBits == 256) ||
      secret.size() < static_cast<size_t>(dataKeyBits / 8))
    return odUnsupported;
  // Must be exactly the key length, as AesDecrypt chooses the cipher by it. This random key, not
  // one made from the password, encrypts the package.
  secret.resize(static_cast<size_t>(dataKeyBits / 8));
  // The stream opens with the plain size in 8 bytes; the encrypted data follows. The size is
  // checked before memory is reserved for it.
  const uint64_t total = pkg.LE64(0);
  if (total > kMaxPackage || total > pkg.Size) return odUnsupported;
  out.clear();
  out.reserve(total);
  TBytes plain;
  // With a total of 5000, segment 0 is read at offset 8 and gives 4096 bytes, segment 1 at 4104
  // gives 912 (904 rounded up to whole blocks), and the resize after the loop cuts 5008 to 5000.
  for (uint32_t seg = 0; out.size() < total; ++seg) {
    const int64_t at = 8 + int64_t{seg} * static_cast<int64_t>(kSegment);
    const size_t left = pkg.Size > static_cast<size_t>(at) ? pkg.Size - static_cast<size_t>(at) : 0;
    const size_t n = std::min(kSegment, left) & ~size_t{15};
    // The stream ended before the promised size; without this return the loop would never finish.
    if (n == 0) return odUnsupported;
    TBytes segIv;
    if (!Hash(dataMd, dataSalt, Le32(seg), segIv)) return odUnsupported;
    segIv = Fit(segIv, 16, 0x36);
    if (!AesDecrypt(secret, &segIv, pkg.Data + at, n, plain)) return odUnsupported;
    out.insert(out.end(), plain.begin(), plain.end());
  }
  out.resize(total);
  return odDecrypted;
}

TOfficeDecryptResult Standard(const TBytesView info, const TBytesView pkg, const std::string& pw, TBytes& out) {
  const uint32_t headerSize = info.LE32(8);
  const TBytesView header = info.Sub(12, headerSize);
  if (header.Size < 32) return odUnsupported;
  const uint32_t algId = header.LE32(8), keyBits = header.LE32(16);
  // AES-128/192/256 with SHA-1; RC4 variants are not Office 2007 packages.
  if (!(algId == 0x660E || algId == 0x660F || algId == 0x6610) || !(keyBits == 128 || keyBits == 192 || keyBits == 256))
    return odUnsupported;
  // The verifier follows the header: salt size at 0, salt at 4, encrypted verifier at 20, hash
  // size at 36, encrypted hash at 40 to 72. The Contains check covers all of it, which the raw
  // pointers below rely on.
  const TBytesView ver = info.Sub(12 + int64_t{headerSize}, static_cast<int64_t>(info.Size) - 12 - headerSize);
  if (ver.LE32(0) != 16 || !ver.Contains(4, 16 + 16 + 4 + 32)) return odUnsupported;
  const TBytes salt(ver.Data + 4, ver.Data + 20);
  const uint8_t* encVerifier = ver.Data + 20;
  const uint8_t* encVerifierHash = ver.Data + 40;
  TBytes h;
  if (!SpunHash(EVP_sha1(), salt, pw, kStandardSpinCount, h)) return odUnsupported;
  TBytes hFinal;
  if (!Hash(EVP_sha1(), h, Le32(0), hFinal)) return odUnsupported;
  // The 20 hash bytes are XORed into the start of two 64-byte blocks. Their two SHA-1 digests
  // joined make 40 bytes, enough for the longest key of 32.
  TBytes b1(64, 0x36), b2(64, 0x5C);
  for (size_t i = 0; i < hFinal.size(); ++i) {
    b1[i] ^= hFinal[i];
    b2[i] ^= hFinal[i];
  }
  TBytes x1, x2;
  if (!Hash(EVP_sha1(), b1, {}, x1) || !Hash(EVP_sha1(), b2, {}, x2)) return odUnsupported;
  x1.insert(x1.end(), x2.begin(), x2.end());
  const TBytes key(x1.begin(), x1.begin() + keyBits / 8);
  TBytes verifier, verifierHash, check;
  if (!AesDecrypt(key, nullptr, encVerifier, 16, verifier) || !AesDecrypt(key, nullptr, encVerifierHash, 32, verifierHash))
    return odWrongPassword;
  if (!Hash(EVP_sha1(), verifier, {}, check) || std::memcmp(check.data(), verifierHash.data(), 20) != 0)
    return odWrongPassword;
  const uint64_t total = pkg.LE64(0);
  if (total > kMaxPackage || total > pkg.Size) return odUnsupported;
  const size_t n = (pkg.Size - 8) & ~size_t{15};
  if (n < total) return odUnsupported;
  // ECB has no IV or chaining, so the package goes through in one call, without Agile's segments.
  if (!AesDecrypt(key, nullptr, pkg.Data + 8, n, out)) return odUnsupported;
  out.resize(total);
  return odDecrypted;
}

}  // namespace

bool IsEncryptedPackage(const uint8_t* data, size_t size) {
  std::vector<uint8_t> info;
  return IsCompoundFile(data, size) && OleStream(data, size, "EncryptionInfo", info, 1024 * 1024);
}

TOfficeDecryptResult DecryptOfficeStreams(const std::vector<uint8_t>& infoBytes, const std::vector<uint8_t>& pkgBytes,
                                          const std::string& pw, std::vector<uint8_t>& out) {
  out.clear();
  try {
    const TBytesView info(infoBytes), pkg(pkgBytes);
    const uint16_t major = info.LE16(0), minor = info.LE16(2);
    if (major == 4 && minor == 4) return Agile(info, pkg, pw, out);
    if ((major == 2 || major == 3 || major == 4) && minor == 2) return Standard(info, pkg, pw, out);
    return odUnsupported;
  } catch (const std::exception&) {
    // Drops segments already decrypted when something threw midway.
    out.clear();
    return odUnsupported;
  }
}

TOfficeDecryptResult DecryptOfficePackage(const uint8_t* data, size_t size, const std::string& pw,
                                          std::vector<uint8_t>& out) {
  out.clear();
  std::vector<uint8_t> info, pkg;
  if (!IsCompoundFile(data, size) || !OleStream(data, size, "EncryptionInfo", info, 1024 * 1024))
    return odNotEncrypted;
  // Encryption info without a package is a damaged or unknown file, not an unencrypted one.
  if (!OleStream(data, size, "EncryptedPackage", pkg, kMaxPackage + 4096)) return odUnsupported;
  return DecryptOfficeStreams(info, pkg, pw, out);
}
