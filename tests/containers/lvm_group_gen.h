#pragma once
// A test generator of whole LVM2 volume groups: physical volumes of equal
// extent size, logical volumes written into their extents, and the metadata
// text as lvm2 writes it (linear and striped segments, RAID segments over
// _rimage/_rmeta sub-volumes, thin pools with their _tdata/_tmeta
// sub-volumes and thin volumes), stored on every physical volume.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tests/containers/lvm_gen.h"
#include "tests/raid/raid_stripe.h"

namespace lvmgen {

// One segment's text; `index` counts from 1.
inline std::string Segment(int index, int64_t start, int64_t count, const std::string& body) {
  return "segment" + std::to_string(index) + " {\nstart_extent = " + std::to_string(start) +
         "\nextent_count = " + std::to_string(count) + "\n\n" + body + "}\n";
}

inline std::string StripedBody(const std::vector<std::pair<std::string, int64_t>>& stripes, int64_t stripeSize) {
  std::string t = "type = \"striped\"\nstripe_count = " + std::to_string(stripes.size()) +
                  (stripes.size() == 1 ? "\t# linear\n" : "\n");
  if (stripes.size() > 1) t += "stripe_size = " + std::to_string(stripeSize) + "\n";
  t += "\nstripes = [\n";
  for (size_t i = 0; i < stripes.size(); ++i)
    t += "\"" + stripes[i].first + "\", " + std::to_string(stripes[i].second) + (i + 1 < stripes.size() ? ",\n" : "\n");
  return t + "]\n";
}

class Group {
 public:
  Group(std::string name, int pvs, int64_t extentsPerPv, int64_t extentSectors = 2048)
      : name_(std::move(name)), extentSectors_(extentSectors) {
    for (int i = 0; i < pvs; ++i) {
      Pv p;
      p.extents = extentsPerPv;
      // 32 characters, different for each group and volume.
      std::string u = "Pv" + name_ + "x" + std::to_string(i);
      while (u.size() < 32) u += char('a' + (u.size() * 7 + size_t(i)) % 26);
      p.uuid = u.substr(0, 32);
      pvs_.push_back(std::move(p));
    }
  }

  int64_t ExtentBytes() const { return extentSectors_ * 512; }
  int64_t ExtentsFor(int64_t bytes) const { return (bytes + ExtentBytes() - 1) / ExtentBytes(); }
  std::string PvName(int i) const { return "pv" + std::to_string(i); }
  std::string LvId(const std::string& lv) const { return "LvId-" + name_ + "-" + lv; }

  // The next n free extents of physical volume p.
  int64_t Alloc(int p, int64_t n) {
    Pv& v = pvs_.at(size_t(p));
    if (v.next + n > v.extents) throw std::runtime_error("physical volume full");
    const int64_t first = v.next;
    v.next += n;
    return first;
  }
  // Kept as pieces, so that a large volume group can go to sparse files.
  void Write(int p, int64_t extent, const uint8_t* src, int64_t len) {
    Pv& v = pvs_.at(size_t(p));
    const int64_t at = extent * ExtentBytes();
    if (len < 0 || at + len > v.extents * ExtentBytes()) throw std::runtime_error("write past the volume");
    v.pieces.emplace_back(at, Bytes(src, src + len));
  }

  // A logical volume from its segments' text.
  void AddVolume(const std::string& lv, bool visible, const std::vector<std::string>& segments) {
    lvs_ += lv + " {\nid = \"" + LvId(lv) + "\"\nstatus = [\"READ\", \"WRITE\"" + (visible ? ", \"VISIBLE\"" : "") +
            "]\nflags = []\ncreation_time = 1700000000\ncreation_host = \"testhost\"\nsegment_count = " +
            std::to_string(segments.size()) + "\n\n";
    for (const std::string& s : segments) lvs_ += s + "\n";
    lvs_ += "}\n";
  }

  // A linear volume of `bytes` on physical volume p holding `data`.
  void Linear(const std::string& lv, int p, const Bytes& data, bool visible = true, int64_t bytes = -1) {
    const int64_t n = ExtentsFor(bytes < 0 ? int64_t(data.size()) : bytes);
    const int64_t e = Alloc(p, n);
    Write(p, e, data.data(), std::min<int64_t>(int64_t(data.size()), n * ExtentBytes()));
    AddVolume(lv, visible, {Segment(1, 0, n, StripedBody({{PvName(p), e}}, 0))});
  }

  std::string Text() const {
    std::string t = name_ + " {\nid = \"VgId-" + name_ + "\"\nseqno = 7\nformat = \"lvm2\"\n"
                    "status = [\"RESIZEABLE\", \"READ\", \"WRITE\"]\nflags = []\nextent_size = " +
                    std::to_string(extentSectors_) + "\nmax_lv = 0\nmax_pv = 0\nmetadata_copies = 0\n\n"
                    "physical_volumes {\n\n";
    for (size_t i = 0; i < pvs_.size(); ++i) {
      const std::string& u = pvs_[i].uuid;
      // lvm2 writes the id with dashes after 6, 4, 4, 4, 4, 4 and 4 characters.
      const std::string id = u.substr(0, 6) + "-" + u.substr(6, 4) + "-" + u.substr(10, 4) + "-" + u.substr(14, 4) +
                             "-" + u.substr(18, 4) + "-" + u.substr(22, 4) + "-" + u.substr(26, 6);
      t += PvName(int(i)) + " {\nid = \"" + id + "\"\ndevice = \"/dev/loop" + std::to_string(i) +
           "\"\n\nstatus = [\"ALLOCATABLE\"]\nflags = []\ndev_size = " + std::to_string(PvBytes(i) / 512) +
           "\npe_start = " + std::to_string(kPeStart / 512) + "\npe_count = " + std::to_string(pvs_[i].extents) +
           "\n}\n\n";
    }
    t += "}\n\nlogical_volumes {\n\n" + lvs_ + "}\n\n}\n# Generated by the test generator\n\n"
         "contents = \"Text Format Volume Group\"\nversion = 1\n\ndescription = \"\"\n\n"
         "creation_host = \"testhost\"\t# Linux testhost\ncreation_time = 1700000000\n";
    return t;
  }

  // Every physical volume with its label, metadata area and extents.
  std::vector<Bytes> Images() const {
    std::vector<Bytes> out;
    for (size_t i = 0; i < pvs_.size(); ++i) {
      Bytes img = Head(i);
      img.resize(size_t(PvBytes(i)), 0);
      for (const auto& [at, bytes] : pvs_[i].pieces)
        std::memcpy(&img[size_t(kPeStart + at)], bytes.data(), bytes.size());
      out.push_back(std::move(img));
    }
    return out;
  }
  // The same written to files, sparse where nothing was written.
  void WriteFiles(const std::vector<std::string>& paths) const {
    for (size_t i = 0; i < pvs_.size() && i < paths.size(); ++i) {
      std::ofstream out(paths[i], std::ios::binary | std::ios::trunc);
      const Bytes head = Head(i);
      out.write(reinterpret_cast<const char*>(head.data()), std::streamsize(head.size()));
      for (const auto& [at, bytes] : pvs_[i].pieces) {
        out.seekp(std::streamoff(kPeStart + at));
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
      }
      out.close();
      std::filesystem::resize_file(paths[i], std::uintmax_t(PvBytes(i)));
    }
  }

  static constexpr int64_t kPeStart = 1 << 20;

 private:
  struct Pv {
    std::string uuid;
    int64_t extents = 0;
    int64_t next = 0;
    std::vector<std::pair<int64_t, Bytes>> pieces;  // byte offset in the data area
  };
  // The label and metadata area before the first extent.
  Bytes Head(size_t i) const {
    lvmgen::Pv p;
    p.uuid = pvs_[i].uuid;
    p.size = kPeStart;
    p.mdaOffset = 4096;
    p.mdaSize = kPeStart - 4096;
    p.peStart = kPeStart;
    p.text = Text();
    return Make(p);
  }
  int64_t PvBytes(size_t i) const { return kPeStart + pvs_[i].extents * ExtentBytes(); }

  std::string name_;
  int64_t extentSectors_;
  std::vector<Pv> pvs_;
  std::string lvs_;
};

// The start of an _rmeta as the kernel's RAID target writes it: magic
// "DmRd", the image's position, its update count and the bit field of the
// images it knows as failed.
inline Bytes RaidMetaSuperblock(int devices, int position, uint64_t events, uint64_t failed) {
  Bytes b(512, 0);
  auto put = [&](size_t at, uint64_t v, int n) {
    for (int k = 0; k < n; ++k) b[at + size_t(k)] = uint8_t(v >> (8 * k));
  };
  put(0, 0x64526D44, 4);
  put(8, uint64_t(devices), 4);
  put(12, uint64_t(position), 4);
  put(16, events, 8);
  put(24, failed, 8);
  return b;
}

// A RAID volume `lv` of segment type `type`: each image striped by the test
// generator into its own _rimage on physical volume i, with an _rmeta
// (holding meta[i] where given); images[i], where given, replaces what
// image i holds.
inline void RaidVolume(Group& g, const std::string& lv, const std::string& type, const stripe::Setup& s, const Bytes& src,
                       const std::vector<Bytes>& meta = {}, const std::vector<Bytes>& images = {}) {
  const stripe::Layout l = stripe::Make(s, src);
  std::string list;
  for (int i = 0; i < s.members; ++i) {
    const std::string n = std::to_string(i);
    if (type != "raid0") {
      const int64_t m = g.Alloc(i, 1);
      if (size_t(i) < meta.size() && !meta[size_t(i)].empty())
        g.Write(i, m, meta[size_t(i)].data(), int64_t(meta[size_t(i)].size()));
      g.AddVolume(lv + "_rmeta_" + n, false, {Segment(1, 0, 1, StripedBody({{g.PvName(i), m}}, 0))});
      list += "\"" + lv + "_rmeta_" + n + "\", ";
    }
    const int64_t count = g.ExtentsFor(l.memberSize);
    const int64_t e = g.Alloc(i, count);
    const Bytes& data = size_t(i) < images.size() && !images[size_t(i)].empty() ? images[size_t(i)] : l.members[size_t(i)];
    g.Write(i, e, data.data(), std::min<int64_t>(l.memberSize, int64_t(data.size())));
    g.AddVolume(lv + "_rimage_" + n, false, {Segment(1, 0, count, StripedBody({{g.PvName(i), e}}, 0))});
    list += "\"" + lv + "_rimage_" + n + "\"" + (i + 1 < s.members ? ",\n" : "\n");
  }
  std::string body = "type = \"" + type + "\"\n";
  if (type == "raid0") {
    body += "stripe_count = " + std::to_string(s.members) + "\nstripe_size = " + std::to_string(s.unit / 512) +
            "\n\nraid0_lvs = [\n" + list + "]\n";
  } else {
    body += "device_count = " + std::to_string(s.members) + "\n";
    if (type != "raid1") body += "stripe_size = " + std::to_string(s.unit / 512) + "\n";
    body += "region_size = 4096\n\nraids = [\n" + list + "]\n";
  }
  g.AddVolume(lv, true, {Segment(1, 0, g.ExtentsFor(int64_t(src.size())), body)});
}

// A striped volume over the first n physical volumes.
inline void StripedVolume(Group& g, const std::string& lv, int n, const Bytes& src, int unit = 65536) {
  const stripe::Layout l = stripe::Make({rt0, rboNone, n, 0, unit, ""}, src);
  const int64_t per = g.ExtentsFor(l.memberSize);
  std::vector<std::pair<std::string, int64_t>> stripes;
  for (int i = 0; i < n; ++i) {
    const int64_t e = g.Alloc(i, per);
    g.Write(i, e, l.members[size_t(i)].data(), l.memberSize);
    stripes.emplace_back(g.PvName(i), e);
  }
  g.AddVolume(lv, true, {Segment(1, 0, per * n, StripedBody(stripes, unit / 512))});
}

}  // namespace lvmgen
