// The navigation policy's cost per address: the decision alone on parsed
// URLs, and parse plus decision as a navigation pays it. The list is the
// URL benchmark's list of realistic addresses.
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>
#include <vector>

#include "src/lib/navigation_policy.h"

namespace {

const std::vector<ws::Url>& parsed_addresses() {
  static const std::vector<ws::Url> list = [] {
    std::vector<ws::Url> out;
    std::ifstream file(POLICY_BENCH_ADDRESSES);
    for (std::string line; std::getline(file, line);)
      if (auto url = ws::parse_url(line)) out.push_back(url.value());
    return out;
  }();
  return list;
}

void BM_PolicyDecision(benchmark::State& state) {
  const auto& list = parsed_addresses();
  for (auto _ : state)
    for (const auto& url : list) benchmark::DoNotOptimize(client::is_admitted(url));
  state.counters["ns_per_url"] =
      benchmark::Counter(static_cast<double>(state.iterations() * list.size()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PolicyDecision);

void BM_ParseAndDecide(benchmark::State& state) {
  std::vector<std::string> texts;
  for (const auto& url : parsed_addresses()) texts.emplace_back(ws::url_text(url));
  for (auto _ : state)
    for (const auto& text : texts) {
      auto url = ws::parse_url(text);
      benchmark::DoNotOptimize(url && client::is_admitted(url.value()));
    }
  state.counters["ns_per_url"] =
      benchmark::Counter(static_cast<double>(state.iterations() * texts.size()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ParseAndDecide);

}  // namespace

BENCHMARK_MAIN();
