// Time to parse one address, over the list in addresses.txt, and for each
// address of it alone. compare.py runs this next to node_url_bench.mjs (the
// JavaScript engine's URL on the same list) and prints both side by side.
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/url/url.h"

namespace {

const std::vector<std::string>& addresses() {
  static const std::vector<std::string> list = [] {
    std::vector<std::string> out;
    std::ifstream file(URL_BENCH_ADDRESSES);
    for (std::string line; std::getline(file, line);)
      if (!line.empty()) out.push_back(line);
    return out;
  }();
  return list;
}

// Every address of the list once per iteration; the rate is per address.
void BM_ParseAddressList(benchmark::State& state) {
  const auto& list = addresses();
  for (auto _ : state) {
    for (const auto& a : list) {
      auto url = ws::parse_url(a);
      benchmark::DoNotOptimize(url);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(list.size()));
  state.counters["ns_per_url"] =
      benchmark::Counter(static_cast<double>(state.iterations() * list.size()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ParseAddressList);

// One address of the list, by its index (BM_ParseAddress/<index>).
void BM_ParseAddress(benchmark::State& state, const std::string& address) {
  for (auto _ : state) {
    auto url = ws::parse_url(address);
    benchmark::DoNotOptimize(url);
  }
}

// The console address alone: the common case of plain ASCII https.
void BM_ParseConsoleUrl(benchmark::State& state) {
  for (auto _ : state) {
    auto url = ws::parse_url("https://cdn.orvane.com/api/wxapi/view/index.php");
    benchmark::DoNotOptimize(url);
  }
}
BENCHMARK(BM_ParseConsoleUrl);

// Resolving a relative reference against the console page.
void BM_ResolveRelative(benchmark::State& state) {
  const ws::Url base = ws::parse_url("https://cdn.orvane.com/api/wxapi/view/index.php").value();
  for (auto _ : state) {
    auto url = ws::parse_url("../../client/check.php?platform=linux&channel=stable", base);
    benchmark::DoNotOptimize(url);
  }
}
BENCHMARK(BM_ResolveRelative);

// Copying a parsed URL (the policy hooks receive URLs by value).
void BM_CopyUrl(benchmark::State& state) {
  const ws::Url url = ws::parse_url(addresses().front()).value();
  for (auto _ : state) {
    ws::Url copy = url;
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_CopyUrl);

}  // namespace

int main(int argc, char** argv) {
  const auto& list = addresses();
  for (size_t i = 0; i < list.size(); ++i)
    benchmark::RegisterBenchmark(("BM_ParseAddress/" + std::to_string(i)).c_str(), BM_ParseAddress,
                                 list[i]);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
