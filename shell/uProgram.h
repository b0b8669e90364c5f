#pragma once
// The program's outer frame: the engine's services made in their order and
// freed in reverse, and the start-up and shut-down sequence.
#include <memory>

class TGeneral;
class TDrives;
class TFiles;

// Creates the engine's service objects (TGeneral, TDrives, TFiles) and points
// the program-wide references at them; frees them in reverse order.
class TProgramServices {
 public:
  TProgramServices();
  ~TProgramServices();
  TProgramServices(const TProgramServices&) = delete;
  TProgramServices& operator=(const TProgramServices&) = delete;

 private:
  std::unique_ptr<TGeneral> general_;
  std::unique_ptr<TDrives> drives_;
  std::unique_ptr<TFiles> files_;
};

// The whole program; the exit code.
int RunProgram(int argc, char** argv);
