// The URL parser over the URL Standard's test data inputs: all of them in a row (UrlParseAll, time per
// URL as items), and each one alone (UrlEach/<index>) for url_compare.sh, which sets Node's URL beside
// it. Each measures what `new URL(input, base)` does: parse the base, parse the input, give the href.

#include <benchmark/benchmark.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/url.h"

namespace {

struct Input {
  std::string input;
  std::optional<std::string> base;
};

const std::vector<Input>& inputs() {
  static const std::vector<Input> all = [] {
    std::vector<Input> out;
    std::ifstream in(ZVK_URL_TESTDATA);
    if (!in) return out;
    try {
      for (const auto& c : nlohmann::json::parse(in)) {
        if (!c.is_object()) continue;
        Input i{c["input"].get<std::string>(), std::nullopt};
        if (c["base"].is_string()) i.base = c["base"].get<std::string>();
        out.push_back(std::move(i));
      }
    } catch (const nlohmann::json::exception&) {
      out.clear();
    }
    return out;
  }();
  return all;
}

std::size_t parse_one(const Input& i) {
  const auto url = i.base ? zvk::Url::parse(i.input, *i.base) : zvk::Url::parse(i.input);
  return url ? url->href().size() : 0;
}

void UrlParseAll(benchmark::State& state) {
  const auto& all = inputs();
  if (all.empty()) state.SkipWithError("the URL test data is missing");
  for (auto _ : state) {
    for (const auto& i : all)
      benchmark::DoNotOptimize(parse_one(i));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * all.size()));
}
BENCHMARK(UrlParseAll);

// Only the inputs that parse: Node pays for an exception on every failure, which UrlParseAll hides.
void UrlParseValid(benchmark::State& state) {
  std::vector<Input> valid;
  for (const auto& i : inputs())
    if (parse_one(i) > 0) valid.push_back(i);
  for (auto _ : state) {
    for (const auto& i : valid)
      benchmark::DoNotOptimize(parse_one(i));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * valid.size()));
}
BENCHMARK(UrlParseValid);

void UrlParseRecordOnly(benchmark::State& state) {
  const auto& all = inputs();
  std::vector<std::optional<zvk::Url>> bases;
  for (const auto& i : all)
    bases.push_back(i.base ? zvk::Url::parse(*i.base) : std::nullopt);
  for (auto _ : state) {
    for (std::size_t k = 0; k < all.size(); ++k) {
      auto url = zvk::Url::parse(all[k].input, bases[k] ? &*bases[k] : nullptr);
      benchmark::DoNotOptimize(url);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * all.size()));
}
BENCHMARK(UrlParseRecordOnly);

const bool registered = [] {
  const auto& all = inputs();
  for (std::size_t k = 0; k < all.size(); ++k) {
    benchmark::RegisterBenchmark(("UrlEach/" + std::to_string(k)).c_str(), [k](benchmark::State& state) {
      const Input& i = inputs()[k];
      for (auto _ : state)
        benchmark::DoNotOptimize(parse_one(i));
    });
  }
  return true;
}();

}  // namespace
