// The executable's entry: everything happens in the client's start-up.
#include "src/lib/startup.h"

int main(int argc, char** argv) { return client::program_entry(argc, argv); }
