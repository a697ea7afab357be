// Writes the bytes the executable's asset table gives for a key to
// standard output, so tests and benchmarks outside C++ use exactly those bytes.
#include <cstdio>

#include "src/common/asset_table.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: dump_asset <key>\n");
    return 2;
  }
  auto bytes = client::fetch_asset(client::embedded_asset_table(), argv[1]);
  if (!bytes) {
    std::fprintf(stderr, "dump_asset: no asset %s\n", argv[1]);
    return 1;
  }
  return std::fwrite(bytes->data(), 1, bytes->size(), stdout) == bytes->size() ? 0 : 1;
}
