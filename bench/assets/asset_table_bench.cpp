// Serving the shell page: decode on every fetch, and the cost of a lookup.
#include <benchmark/benchmark.h>

#include "src/common/asset_table.h"

namespace {

// Times the whole fetch_asset call for the shell page on every iteration, so its full cost is paid
// each time rather than once.
void BM_FetchShellPage(benchmark::State& state) {
  const client::AssetTable table = client::embedded_asset_table();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto page = client::fetch_asset(table, "/index.html");
    bytes = page->size();
    benchmark::DoNotOptimize(page->data());
  }
  // bytes holds the size of the last fetch. Every iteration fetches the same key, so iterations
  // times that size is the total. It stays 0 if no iteration ran.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_FetchShellPage);

void BM_LookupHit(benchmark::State& state) {
  const client::AssetTable table = client::embedded_asset_table();
  for (auto _ : state)
    benchmark::DoNotOptimize(client::perfect_hash_lookup(table.assets, "/index.html"));
}
BENCHMARK(BM_LookupHit);

// Same loop as BM_LookupHit, but with a key other than the shell page, so it times the lookup for
// that key.
void BM_LookupMiss(benchmark::State& state) {
  const client::AssetTable table = client::embedded_asset_table();
  for (auto _ : state)
    benchmark::DoNotOptimize(client::perfect_hash_lookup(table.assets, "/favicon.ico"));
}
BENCHMARK(BM_LookupMiss);

}  // namespace

BENCHMARK_MAIN();
