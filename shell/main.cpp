// Quenmark: recovers deleted and lost files, above all photos.
#include <cstdio>
#include <exception>
#include <new>

#include "shell/uProgram.h"

int main(int argc, char** argv) {
  // Inside the event loop the application tells the user what stopped;
  // what fails before it starts or after it ends is told here, with an
  // exit status that says the program did not run.
  try {
    return RunProgram(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quenmark: stopped: %s\n",
                 dynamic_cast<const std::bad_alloc*>(&e) ? "out of memory" : e.what());
    return 1;
  }
}
