#pragma once
// The program's outer frame: the engine's services made in their order and
// freed in reverse, and the start-up and shut-down sequence.
#include <memory>

class TEngineServices;

// Starts the engine's service set and connects the NTFS reader's long work
// to the progress window; the set frees everything in reverse order.
class TProgramServices {
 public:
  TProgramServices();
  ~TProgramServices();
  TProgramServices(const TProgramServices&) = delete;
  TProgramServices& operator=(const TProgramServices&) = delete;

 private:
  std::unique_ptr<TEngineServices> engine_;
};

// The whole program; the exit code.
int RunProgram(int argc, char** argv);
