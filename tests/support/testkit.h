#pragma once
// Helpers shared by the tests: temporary folders, running the standard tools
// that make fixture images, hashing.
#include <cstdint>
#include <string>
#include <vector>

namespace testkit {

// A fresh empty folder under the build tree's fixture cache, named after the
// running test; removed when the test passes (or, made outside a test, when
// the whole program passes).
std::string TempDir(const std::string& name);
// Runs a shell command; fails the current test (and returns false) when it
// exits non-zero. Output goes to the log.
bool Run(const std::string& command);
// Runs a shell command and returns its standard output.
std::string Capture(const std::string& command);
// The lowercase hex SHA-256 of bytes or of a whole file.
std::string Sha256(const void* data, size_t size);
std::string Sha256File(const std::string& path);
std::vector<uint8_t> ReadFile(const std::string& path);
// Bytes of a seeded pseudo-random stream: the same seed gives the same bytes.
std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed);
void WriteFile(const std::string& path, const void* data, size_t size);
// A fixture made once per build tree and shared by every test process:
// runs `command` with $OUT set to a temporary path under a lock, then moves
// $OUT to QM_FIXTURE_CACHE/name. Returns the final path ("" on failure,
// which also fails the current test).
std::string Fixture(const std::string& name, const std::string& command);
// Quotes a text for a POSIX shell.
std::string ShellQuote(const std::string& s);
// Path of a file under the source tree.
std::string SourcePath(const std::string& relative);

}  // namespace testkit
