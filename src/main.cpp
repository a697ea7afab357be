// The executable's entry: everything happens in the shell's start-up.
#include "src/lib/startup.h"

int main(int argc, char** argv) { return shell::program_entry(argc, argv); }
