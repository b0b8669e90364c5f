// Quenmark: recovers deleted and lost files, above all photos.
#include <cstdio>
#include <exception>

#include "engine/uFunctions.h"
#include "shell/uProgram.h"

int main(int argc, char** argv) {
  // Inside the event loop the application tells the user what stopped;
  // what fails before it starts or after it ends is told here, with an
  // exit status that says the program did not run.
  try {
    return RunProgram(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quenmark: stopped: %s\n", WhyStopped(e).c_str());
    return 1;
  }
}
