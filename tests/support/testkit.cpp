#include "tests/support/testkit.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include <unistd.h>

namespace testkit {

std::string ShellQuote(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'') q += "'\\''";
    else q += c;
  }
  return q + "'";
}

namespace {

// Scratch folders are removed once they are no longer needed, so that a run
// of the whole suite does not leave gigabytes of images behind: a test's own
// folders when it passes (a failing test keeps them to be looked at), folders
// made outside any test (suite set-up) when the program ends.
class TScratchSweeper : public ::testing::EmptyTestEventListener {
 public:
  void Add(const std::string& dir, bool inTest) { (inTest ? testDirs_ : suiteDirs_).push_back(dir); }

  void OnTestEnd(const ::testing::TestInfo& info) override {
    if (info.result() && !info.result()->Failed()) Remove(testDirs_);
    testDirs_.clear();
  }
  void OnTestProgramEnd(const ::testing::UnitTest& unit) override {
    if (!unit.Failed()) Remove(suiteDirs_);
    suiteDirs_.clear();
  }

 private:
  static void Remove(const std::vector<std::string>& dirs) {
    for (const auto& d : dirs) {
      std::error_code ec;
      std::filesystem::remove_all(d, ec);
    }
  }
  std::vector<std::string> testDirs_, suiteDirs_;
};

TScratchSweeper& Sweeper() {
  // Owned by gtest's listener list once appended.
  static TScratchSweeper* sweeper = [] {
    auto* s = new TScratchSweeper;
    ::testing::UnitTest::GetInstance()->listeners().Append(s);
    return s;
  }();
  return *sweeper;
}

}  // namespace

std::string TempDir(const std::string& name) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string dir = std::string(QM_FIXTURE_CACHE) + "/tmp/" +
                    (info ? std::string(info->test_suite_name()) + "." + info->name() : "x") + "." + name;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  Sweeper().Add(dir, info != nullptr);
  return dir;
}

bool Run(const std::string& command) {
  const int rc = std::system(command.c_str());
  if (rc != 0) {
    ADD_FAILURE() << "command failed (" << rc << "): " << command;
    return false;
  }
  return true;
}

std::string Capture(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

std::string Sha256(const void* data, size_t size) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data, size, md, &len, EVP_sha256(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string s;
  for (unsigned i = 0; i < len; ++i) {
    s += hex[md[i] >> 4];
    s += hex[md[i] & 15];
  }
  return s;
}

std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  // One read of the whole file: images run to tens of MiB, and a byte-wise
  // stream iterator made that the slowest step of some tests.
  std::ifstream f(path, std::ios::binary | std::ios::ate);
  if (!f) return {};
  const std::streamoff size = f.tellg();
  if (size <= 0) return {};
  std::vector<uint8_t> out(static_cast<size_t>(size));
  f.seekg(0);
  f.read(reinterpret_cast<char*>(out.data()), size);
  out.resize(static_cast<size_t>(f.gcount()));
  return out;
}

std::string Sha256File(const std::string& path) {
  auto d = ReadFile(path);
  return Sha256(d.data(), d.size());
}

void WriteFile(const std::string& path, const void* data, size_t size) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}

std::string Fixture(const std::string& name, const std::string& command) {
  const std::string cache = QM_FIXTURE_CACHE;
  const std::string out = cache + "/" + name;
  std::filesystem::create_directories(std::filesystem::path(out).parent_path());
  if (std::filesystem::exists(out)) return out;
  const std::string tmp = out + ".tmp." + std::to_string(::getpid());
  // The lock makes concurrent test processes wait for the one that builds.
  const std::string script = "set -e; if [ ! -e '" + out + "' ]; then export OUT='" + tmp +
                             "'; rm -rf \"$OUT\"; " + command + "\n mv \"$OUT\" '" + out + "'; fi";
  const std::string cmd = "flock -o '" + out + ".lock' bash -c " + ShellQuote(script);
  if (std::system(cmd.c_str()) != 0 || !std::filesystem::exists(out)) {
    ADD_FAILURE() << "fixture " << name << " could not be made: " << command;
    return "";
  }
  return out;
}

std::string SourcePath(const std::string& relative) {
  return std::string(QM_SOURCE_DIR) + "/" + relative;
}

}  // namespace testkit
