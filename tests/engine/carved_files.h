#pragma once
// Small generators of files in the formats the carving pass walks, with the
// structures that matter to where a file ends: segment lengths, chunks,
// boxes, frames, records. Their pixels and sounds mean nothing.
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace carved {

using Bytes = std::vector<uint8_t>;

inline void Append(Bytes& a, const Bytes& b) { a.insert(a.end(), b.begin(), b.end()); }
inline void Append(Bytes& a, const std::string& s) { a.insert(a.end(), s.begin(), s.end()); }
inline void PadTo(Bytes& a, size_t unit, uint8_t fill) {
  while (a.size() % unit) a.push_back(fill);
}
inline void BE16(Bytes& a, uint32_t v) {
  a.push_back(static_cast<uint8_t>(v >> 8));
  a.push_back(static_cast<uint8_t>(v));
}
inline void BE32(Bytes& a, uint32_t v) {
  BE16(a, v >> 16);
  BE16(a, v & 0xFFFF);
}
inline void LE16(Bytes& a, uint32_t v) {
  a.push_back(static_cast<uint8_t>(v));
  a.push_back(static_cast<uint8_t>(v >> 8));
}
inline void LE32(Bytes& a, uint32_t v) {
  LE16(a, v & 0xFFFF);
  LE16(a, v >> 16);
}
inline void PutLE32(Bytes& a, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) a[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

// Bytes with neither 00 nor FF: no zero run, no marker, no frame sync.
inline Bytes Noise(int64_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(static_cast<size_t>(n));
  for (auto& x : b) x = static_cast<uint8_t>(1 + rng() % 254);
  return b;
}

struct JpegOptions {
  bool thumbnailAtSector = false;  // an EXIF thumbnail that starts on a 512-byte boundary
  bool progressive = false;        // three scans with tables between them
  bool mpfPreview = false;         // a second image after EOI, listed in APP2
  uint32_t seed = 1;
  int64_t scanBytes = 3000;
};

// Entropy-coded data: FF only as FF 00 stuffing or a restart marker, and
// none in the last 400 bytes, so a cut there ends on a non-zero byte.
inline Bytes ScanData(int64_t n, uint32_t seed) {
  Bytes b = Noise(n, seed);
  for (int64_t i = 50; i + 400 < n; i += 97) {
    b[static_cast<size_t>(i)] = 0xFF;
    b[static_cast<size_t>(i) + 1] = (i / 97) % 5 == 0 ? static_cast<uint8_t>(0xD0 + (i / 97) % 8) : 0x00;
  }
  return b;
}

inline Bytes Jpeg(const JpegOptions& o) {
  Bytes j = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
  if (o.thumbnailAtSector) {
    const Bytes thumb = Jpeg({.seed = o.seed + 7, .scanBytes = 700});
    // FF E1, length, "Exif\0\0", then filler up to the boundary.
    const size_t bodyStart = j.size() + 4;
    const size_t pad = 512 - (bodyStart + 6) % 512 + 512;
    Bytes body;
    Append(body, std::string("Exif\0\0", 6));
    Append(body, Noise(static_cast<int64_t>(pad), o.seed + 3));
    Append(body, thumb);
    Append(body, Noise(40, o.seed + 4));
    j.push_back(0xFF);
    j.push_back(0xE1);
    BE16(j, static_cast<uint32_t>(body.size() + 2));
    Append(j, body);
  }
  size_t mpfEntries = 0, mpfTiff = 0;
  if (o.mpfPreview) {
    Bytes body;
    Append(body, std::string("MPF\0", 4));
    mpfTiff = j.size() + 4 + body.size();
    Append(body, std::string("II*\0", 4));
    LE32(body, 8);
    LE16(body, 1);  // one IFD entry: the MP entries
    LE16(body, 0xB002);
    LE16(body, 7);
    LE32(body, 32);
    LE32(body, 8 + 2 + 12 + 4);  // right after the IFD
    LE32(body, 0);               // no next IFD
    mpfEntries = j.size() + 4 + body.size();
    body.resize(body.size() + 32, 0);
    j.push_back(0xFF);
    j.push_back(0xE2);
    BE16(j, static_cast<uint32_t>(body.size() + 2));
    Append(j, body);
  }
  const Bytes dqt = Noise(65, o.seed + 11);
  j.insert(j.end(), {0xFF, 0xDB, 0x00, 0x43});
  Append(j, dqt);
  j.insert(j.end(), {0xFF, static_cast<uint8_t>(o.progressive ? 0xC2 : 0xC0), 0x00, 0x0B, 0x08, 0x00, 0x10, 0x00,
                     0x10, 0x01, 0x01, 0x11, 0x00});
  const int scans = o.progressive ? 3 : 1;
  for (int s = 0; s < scans; ++s) {
    j.insert(j.end(), {0xFF, 0xC4, 0x00, 0x1F});
    Append(j, Noise(29, o.seed + 20 + static_cast<uint32_t>(s)));
    j.insert(j.end(), {0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00});
    Append(j, ScanData(o.scanBytes / scans, o.seed + 30 + static_cast<uint32_t>(s)));
  }
  j.push_back(0xFF);
  j.push_back(0xD9);
  if (o.mpfPreview) {
    const size_t previewAt = j.size() + 100;  // a gap of trailing bytes first
    Append(j, Noise(100, o.seed + 40));
    const Bytes preview = Jpeg({.seed = o.seed + 41, .scanBytes = 900});
    Append(j, preview);
    // Entry 1: this image (offset 0); entry 2: the preview, from the TIFF header.
    PutLE32(j, mpfEntries + 4, static_cast<uint32_t>(previewAt));
    PutLE32(j, mpfEntries + 16 + 4, static_cast<uint32_t>(preview.size()));
    PutLE32(j, mpfEntries + 16 + 8, static_cast<uint32_t>(previewAt - mpfTiff));
  }
  return j;
}

inline void PngChunk(Bytes& p, const char* type, const Bytes& data) {
  BE32(p, static_cast<uint32_t>(data.size()));
  Append(p, std::string(type, 4));
  Append(p, data);
  BE32(p, 0x12345678);  // the walker does not check CRCs
}

inline Bytes Png(int64_t dataBytes) {
  Bytes p = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  PngChunk(p, "IHDR", {0, 0, 0, 16, 0, 0, 0, 16, 8, 2, 0, 0, 0});
  PngChunk(p, "tEXt", Noise(30, 5));
  PngChunk(p, "IDAT", Noise(dataBytes, 6));
  PngChunk(p, "IEND", {});
  return p;
}

inline Bytes Gif(int64_t dataBytes) {
  Bytes g;
  Append(g, std::string("GIF89a"));
  g.insert(g.end(), {16, 0, 16, 0, 0x80, 0, 0});  // a two-colour global table
  Append(g, Noise(6, 8));
  g.insert(g.end(), {0x21, 0xF9, 4, 0, 0, 0, 0, 0});  // graphic control
  g.insert(g.end(), {0x2C, 0, 0, 0, 0, 16, 0, 16, 0, 0, 2});
  Bytes data = Noise(dataBytes, 9);
  for (size_t at = 0; at < data.size(); at += 255) {
    const size_t n = std::min<size_t>(255, data.size() - at);
    g.push_back(static_cast<uint8_t>(n));
    g.insert(g.end(), data.begin() + static_cast<long>(at), data.begin() + static_cast<long>(at + n));
  }
  g.push_back(0);
  g.push_back(0x3B);
  return g;
}

// Stored entries; alignSecond puts the second entry's data on a 512-byte
// boundary (an embedded file a header search would see).
inline Bytes Zip(const std::vector<std::pair<std::string, Bytes>>& entries, bool alignSecond,
                 uint16_t flags = 0) {
  Bytes z, cd;
  for (size_t i = 0; i < entries.size(); ++i) {
    const auto& [name, data] = entries[i];
    const uint32_t at = static_cast<uint32_t>(z.size());
    size_t extra = 0;
    if (alignSecond && i == 1) extra = (512 - (z.size() + 30 + name.size() + 4) % 512) % 512 + 4;
    LE32(z, 0x04034B50);
    LE16(z, 20);
    LE16(z, flags);
    LE16(z, 0);
    LE32(z, 0);
    LE32(z, 0);
    LE32(z, static_cast<uint32_t>(data.size()));
    LE32(z, static_cast<uint32_t>(data.size()));
    LE16(z, static_cast<uint32_t>(name.size()));
    LE16(z, static_cast<uint32_t>(extra));
    Append(z, name);
    if (extra) {
      LE16(z, 0xCAFE);
      LE16(z, static_cast<uint32_t>(extra - 4));
      z.resize(z.size() + extra - 4, 0x20);
    }
    Append(z, data);
    LE32(cd, 0x02014B50);
    LE16(cd, 20);
    LE16(cd, 20);
    LE16(cd, flags);
    LE16(cd, 0);
    LE32(cd, 0);
    LE32(cd, 0);
    LE32(cd, static_cast<uint32_t>(data.size()));
    LE32(cd, static_cast<uint32_t>(data.size()));
    LE16(cd, static_cast<uint32_t>(name.size()));
    LE16(cd, 0);
    LE16(cd, 0);
    LE16(cd, 0);
    LE16(cd, 0);
    LE32(cd, 0);
    LE32(cd, at);
    Append(cd, name);
  }
  const uint32_t cdAt = static_cast<uint32_t>(z.size());
  Append(z, cd);
  LE32(z, 0x06054B50);
  LE16(z, 0);
  LE16(z, 0);
  LE16(z, static_cast<uint32_t>(entries.size()));
  LE16(z, static_cast<uint32_t>(entries.size()));
  LE32(z, static_cast<uint32_t>(cd.size()));
  LE32(z, cdAt);
  LE16(z, 5);
  Append(z, std::string("hello"));
  return z;
}

inline Bytes Docx() {
  // Office packages start with version 20 and flags 6 and end their
  // directory with an ".xml" name.
  return Zip({{"[Content_Types].xml", Noise(300, 12)},
              {"word/_rels/document.xml.rels", Noise(200, 13)},
              {"word/document.xml", Noise(900, 14)}},
             false, 6);
}

// 128 kbit/s, 44.1 kHz layer III frames of 417 bytes, optionally behind an
// ID3v2 tag whose picture (a JPEG) starts on a 512-byte boundary.
inline Bytes Mp3(int frames, bool art) {
  Bytes m;
  if (art) {
    Bytes tag;
    const Bytes pic = Jpeg({.seed = 17, .scanBytes = 1500});
    Append(tag, std::string("APIC"));
    // The picture starts where the tag's body puts it on the boundary.
    const size_t head = 10 + 10 + 1 + 11 + 1 + 1;  // tag header, frame header, fields
    const size_t pad = (512 - head % 512) % 512;
    BE32(tag, static_cast<uint32_t>(1 + 11 + 1 + 1 + pad + pic.size()));
    BE16(tag, 0);
    tag.push_back(0);
    Append(tag, std::string("image/jpeg\0", 11));
    tag.push_back(3);
    tag.resize(tag.size() + pad, 'x');
    tag.push_back(0);
    Append(tag, pic);
    Append(m, std::string("ID3"));
    m.insert(m.end(), {3, 0, 0});
    const uint32_t size = static_cast<uint32_t>(tag.size());
    m.insert(m.end(), {static_cast<uint8_t>(size >> 21 & 0x7F), static_cast<uint8_t>(size >> 14 & 0x7F),
                       static_cast<uint8_t>(size >> 7 & 0x7F), static_cast<uint8_t>(size & 0x7F)});
    Append(m, tag);
  }
  const Bytes body = Noise(413, 21);
  for (int f = 0; f < frames; ++f) {
    m.insert(m.end(), {0xFF, 0xFB, 0x90, 0x64});
    Append(m, body);
  }
  return m;
}

enum class Mp4Layout { FtypMoovMdat, FtypMdatMoov, MoovMdat, MdatMoov };

inline Bytes Mp4(Mp4Layout layout, bool quickTime) {
  Bytes ftyp, moov, mdat;
  BE32(ftyp, 20);
  Append(ftyp, std::string(quickTime ? "ftypqt  " : "ftypisom"));
  BE32(ftyp, 0x200);
  Append(ftyp, std::string(quickTime ? "qt  " : "isom"));
  BE32(moov, 600);
  Append(moov, std::string("moov"));
  BE32(moov, 592);
  Append(moov, std::string("mvhd"));
  Append(moov, Noise(584, 31));
  BE32(mdat, 8 + 4000);
  Append(mdat, std::string("mdat"));
  Append(mdat, Noise(4000, 32));
  Bytes free;
  BE32(free, 16);
  Append(free, std::string("free"));
  free.resize(16, 0);
  Bytes out;
  switch (layout) {
    case Mp4Layout::FtypMoovMdat: Append(out, ftyp); Append(out, moov); Append(out, free); Append(out, mdat); break;
    case Mp4Layout::FtypMdatMoov: Append(out, ftyp); Append(out, mdat); Append(out, moov); break;
    case Mp4Layout::MoovMdat: Append(out, moov); Append(out, mdat); break;
    case Mp4Layout::MdatMoov: Append(out, mdat); Append(out, moov); break;
  }
  return out;
}

// A PDF with one incremental update: two revisions, each closed by
// startxref and %%EOF; the file ends after the second.
inline Bytes Pdf() {
  std::string s = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
  s += "1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n2 0 obj<</Type/Pages/Kids[]/Count 0>>endobj\n";
  const size_t x1 = s.size();
  s += "xref\n0 3\n0000000000 65535 f \ntrailer<</Size 3/Root 1 0 R>>\nstartxref\n" + std::to_string(x1) +
       "\n%%EOF\n";
  s += "3 0 obj<</Producer(carve)>>endobj\n";
  s += std::string(700, 'q') + "\n";
  const size_t x2 = s.size();
  s += "xref\n0 1\n0000000000 65535 f \ntrailer<</Size 4/Root 1 0 R/Prev " + std::to_string(x1) +
       ">>\nstartxref\n" + std::to_string(x2) + "\n%%EOF\n";
  return Bytes(s.begin(), s.end());
}

}  // namespace carved
