// Quenmark: recovers deleted and lost files, above all photos.
#include "shell/uProgram.h"

int main(int argc, char** argv) { return RunProgram(argc, argv); }
