// The strict JSON reader and the record reader on the client's typical inputs: a settings file, a
// command argument, and a larger engine reply.

#include "support/json_reader.h"
#include "support/json_writer.h"
#include "support/record_reader.h"

#include <benchmark/benchmark.h>

#include <optional>
#include <string>
#include <vector>

namespace {

// Pretty-printed with newlines and indents, as a settings file on disk would be.
const std::string kSettings =
    "{\n  \"startWithWindows\": false,\n  \"startMinimized\": false,\n  \"closeToTray\": true,\n"
    "  \"lastRoute\": \"/trade/markets?symbol=ABC\"\n}";
const std::string kPing =
    R"({"active":true,"profileIds":["p-1","p-2","p-3"],"route":"/trade","visible":true,"online":true})";

// Builds 2000 records: for i 0 it gives symbol "SYM0", bid 100.25 and ask 101.5, wrapped in one
// reply with id 1.
std::string large_reply() {
  std::string text = "{\"id\":1,\"result\":[";
  for (int i = 0; i < 2000; ++i) {
    if (i) text += ",";
    text += R"({"symbol":"SYM)" + std::to_string(i) + R"(","bid":)" + std::to_string(100 + i) +
            R"(.25,"ask":)" + std::to_string(101 + i) + R"(.5,"open":true,"tags":["a","b"]})";
  }
  return text + "]}";
}

void BM_ReadSettingsFile(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(zvk::read_json(kSettings));
}
BENCHMARK(BM_ReadSettingsFile);

void BM_ReadLargeReply(benchmark::State& state) {
  const std::string text = large_reply();
  for (auto _ : state)
    benchmark::DoNotOptimize(zvk::read_json(text));
  // Total bytes read lets the benchmark report throughput per second.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadLargeReply);

// The plain nlohmann parser on the same text, to see what the strict checks cost.
void BM_ReadLargeReplyUnchecked(benchmark::State& state) {
  const std::string text = large_reply();
  for (auto _ : state)
    benchmark::DoNotOptimize(nlohmann::json::parse(text, nullptr, false));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadLargeReplyUnchecked);

struct Ping {
  std::optional<bool> active;
  std::vector<std::string> profile_ids;
  std::string route;
  bool visible = false;
  bool online = false;
};

// The fields are read in the element order of the array form used by BM_DecodePingArray;
// r.finish() gives the final result of the decode.
zvk::Result<Ping> decode_ping(const nlohmann::json& value) {
  zvk::RecordReader r(value, "struct DesktopRuntimeWatchdogPing",
                      "struct DesktopRuntimeWatchdogPing with 5 elements");
  Ping ping;
  // active is the only optional field; when it is absent it becomes std::nullopt.
  ping.active = r.field_or<std::optional<bool>>("active", std::nullopt);
  ping.profile_ids = r.field<std::vector<std::string>>("profileIds");
  ping.route = r.field<std::string>("route");
  ping.visible = r.field<bool>("visible");
  ping.online = r.field<bool>("online");
  ZVK_TRY(r.finish());
  return ping;
}

void BM_DecodePingObject(benchmark::State& state) {
  // The text is parsed once outside the loop, so only decoding is timed.
  const nlohmann::json value = *zvk::read_json(kPing);
  for (auto _ : state)
    benchmark::DoNotOptimize(decode_ping(value));
}
BENCHMARK(BM_DecodePingObject);

void BM_DecodePingArray(benchmark::State& state) {
  const nlohmann::json value = *zvk::read_json(R"([true,["p-1","p-2","p-3"],"/trade",true,true])");
  for (auto _ : state)
    benchmark::DoNotOptimize(decode_ping(value));
}
BENCHMARK(BM_DecodePingArray);

void BM_DecodePingWrongKind(benchmark::State& state) {
  // Wrong kinds and two missing fields, so this times the failure path of the decoder.
  const nlohmann::json value = *zvk::read_json(R"({"active":"yes","profileIds":[],"route":5})");
  for (auto _ : state)
    benchmark::DoNotOptimize(decode_ping(value));
}
BENCHMARK(BM_DecodePingWrongKind);

// Parses and decodes in every iteration, the full cost for a single incoming ping.
void BM_ReadAndDecodePing(benchmark::State& state) {
  for (auto _ : state) {
    auto value = zvk::read_json(kPing);
    benchmark::DoNotOptimize(decode_ping(*value));
  }
}
BENCHMARK(BM_ReadAndDecodePing);

// A fresh writer in every iteration, so building the record and pretty-printing it are both timed.
void BM_WriteSettingsPretty(benchmark::State& state) {
  for (auto _ : state) {
    zvk::RecordWriter w;
    w.field("startWithWindows", false).field("startMinimized", false).field("closeToTray", true);
    w.field("lastRoute", "/trade");
    benchmark::DoNotOptimize(w.pretty());
  }
}
BENCHMARK(BM_WriteSettingsPretty);

}  // namespace
