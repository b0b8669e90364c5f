#pragma once
// Found files whose bytes come from a hook, for the tests of the ZIP writer
// and its pages: every byte is a function of the file's number and offset.
// Files listed in `unreadable` read as nothing from byte 4096 on.
#include <set>
#include <string>
#include <vector>

#include "engine/e_uFiles.h"
#include "tests/support/fat_fixture.h"
#include "tests/support/testkit.h"

namespace ziptest {

struct Carved : testkit::TEngine {
  std::set<int32_t> unreadable;
  Carved() {
    general.CarvedFileData = [this](std::vector<uint8_t>& out, TFile& f, int64_t start, int64_t size) {
      out.clear();
      int32_t n = -1;
      for (size_t i = 0; i < files.List.size() && n < 0; ++i)
        if (&files.List[i] == &f) n = static_cast<int32_t>(i);
      if (unreadable.count(n) && start >= 4096) return;
      const int64_t count = std::min(size, f.FileInfo.aSize - start);
      out.resize(static_cast<size_t>(std::max<int64_t>(count, 0)));
      for (int64_t i = 0; i < count; ++i) out[static_cast<size_t>(i)] = Byte(f, start + i);
    };
  }
  static uint8_t Byte(const TFile& f, int64_t at) {
    return static_cast<uint8_t>(((at * 7) ^ (at >> 9) ^ (f.FileInfo.FirstCluster * 13)) & 0xFF);
  }
  int32_t Add(const std::string& name, int64_t size, bool folder = false) {
    TFileInfo fi;
    TFiles::ClearInfo(fi, 0);
    fi.strName = name;
    fi.aSize = size;
    fi.blnFolder = folder;
    fi.aDeepAnalyse = !folder;
    fi.FirstCluster = static_cast<int64_t>(files.List.size()) + 100;
    TFile f;
    f.FileInfo = fi;
    files.List.push_back(f);
    return static_cast<int32_t>(files.List.size() - 1);
  }
  std::string Sha(int32_t n) {
    std::vector<uint8_t> v;
    const TFile& f = files.List[static_cast<size_t>(n)];
    for (int64_t i = 0; i < f.FileInfo.aSize; ++i) v.push_back(Byte(f, i));
    return testkit::Sha256(v.data(), v.size());
  }
};

inline TRecoveryFile Leaf(int32_t n) { return {n, false, {}}; }
inline TRecoveryFile Folder(int32_t n, TRecoveryFiles children) { return {n, false, std::move(children)}; }

}  // namespace ziptest
