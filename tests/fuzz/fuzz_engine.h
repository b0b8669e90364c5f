#pragma once
// What every reader's fuzz target needs: the input written to an image file
// of its own, and the engine's services pointed at by the globals for the
// length of one run.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/e_uServices.h"
#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"

// Removes dir once this process is gone, however it ends: a run by hand
// that libFuzzer ends on running out of memory, a crash or a timeout leaves
// by _Exit, past every exit handler. A child waits on a pipe whose only
// writer is this process; the end of the file there is its death, and the
// child then runs rm. Only calls safe after fork() are made in the child
// (the parent may have threads), so everything it needs is made before.
inline void RemoveWhenGone(const std::string& dir) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  static const char* const rm = "/bin/rm";
  // The child takes its copy of this at fork; a static keeps the leak
  // checker from calling it lost.
  static std::string path;
  path = dir;
  char* const argv[] = {const_cast<char*>("rm"), const_cast<char*>("-rf"), const_cast<char*>("--"), path.data(),
                        nullptr};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[1]);
    // Out of the terminal's process group: a Ctrl-C that stops the run
    // does not stop the cleaning.
    ::setsid();
    char c;
    while (::read(fds[0], &c, 1) != 0) {
      if (errno != EINTR) break;
    }
    ::execv(rm, argv);
    ::_exit(127);
  }
  ::close(fds[0]);
  if (pid < 0) ::close(fds[1]);
}

// The folder every file of this process lives in: made afresh under $TMPDIR
// (so two targets, or two runs of one, never share a name) and removed when
// the process ends, on every path (scripts/fuzz.sh also points TMPDIR at a
// folder it empties before and after the run).
inline const std::string& FuzzTempDir() {
  // On the heap and never freed: the exit handler below runs after the
  // static objects are gone.
  static const std::string* dir = [] {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/qm-fuzz-XXXXXX";
    if (!::mkdtemp(tmpl.data())) {
      std::perror("qm-fuzz: cannot make a temporary folder");
      std::abort();
    }
    auto* d = new std::string(tmpl);
    RemoveWhenGone(*d);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(FuzzTempDir(), ec);
    });
    return d;
  }();
  return *dir;
}

struct TFuzzEngine {
  TEngineServices services;
  TDrives& drives = services.drives();
  TGeneral& general = services.general();
  TFiles& files = services.files();
  int32_t drive = -1;

  // name tells the targets' image files apart; sectors 0 means the size of
  // the input.
  TFuzzEngine(const char* name, const uint8_t* data, size_t size, int64_t sectors = 0) {
    const std::string path = FuzzTempDir() + "/" + name + ".img";
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
      std::fwrite(data, 1, size, f);
      std::fclose(f);
    }
    AnalyseRunning = true;
    TDriveInfo d;
    d.Drive = path;
    d.BytesPerSector = 512;
    d.SectorsCount = sectors > 0 ? sectors : static_cast<int64_t>(size) / 512;
    drive = drives.Add(d);
  }
  ~TFuzzEngine() {
  }
  PDriveInfo Drive() { return drives.Get(drive); }
};
