// The record reader on arbitrary JSON values, through records of each field kind: it must decode or
// give an error, never crash; a decoded array form never has more elements than the record has fields.

#include "support/json_reader.h"
#include "support/record_reader.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

// A success must not come from an array with more elements than the record's field count, nor from
// a value that is neither array nor object. A failure must always carry a non-empty sentence.
void check(const nlohmann::json& value, const zvk::Status& status, std::size_t fields) {
  if (status.ok() && value.is_array() && value.size() > fields) std::abort();
  if (status.ok() && !value.is_array() && !value.is_object()) std::abort();
  if (!status.ok() && status.error().sentence().empty()) std::abort();
}

// The reader gets two names, one for the object form and one for the array form. The element count
// in the second must match the fields read and the count given to check.
void ping(const nlohmann::json& value) {
  zvk::RecordReader r(value, "struct DesktopRuntimeWatchdogPing",
                      "struct DesktopRuntimeWatchdogPing with 5 elements");
  (void)r.field_or<std::optional<bool>>("active", std::nullopt);
  (void)r.field<std::vector<std::string>>("profileIds");
  (void)r.field<std::string>("route");
  (void)r.field<bool>("visible");
  (void)r.field<bool>("online");
  // finish is asked only after every field has been read, so its status covers missing, extra and
  // ill-typed fields together.
  check(value, r.finish(), 5);
}

// Unsigned 64-bit numbers and an optional string read with a default go through here.
void manifest(const nlohmann::json& value) {
  zvk::RecordReader r(value, "struct Manifest", "struct Manifest with 5 elements");
  (void)r.field<std::uint64_t>("manifestVersion");
  (void)r.field<std::string>("file");
  (void)r.field<std::string>("sha256");
  (void)r.field<std::uint64_t>("bytes");
  (void)r.field_or<std::optional<std::string>>("signature", std::nullopt);
  check(value, r.finish(), 5);
}

// An optional read with field and a string read with field_or and a default sit side by side.
// Absence and null can take different paths in each.
void settings(const nlohmann::json& value) {
  zvk::RecordReader r(value, "struct DesktopSettings", "struct DesktopSettings with 4 elements");
  (void)r.field<bool>("startWithWindows");
  (void)r.field<std::optional<bool>>("startMinimized");
  (void)r.field<std::optional<std::uint64_t>>("closeToTray");
  (void)r.field_or<std::string>("lastRoute", "/trade");
  check(value, r.finish(), 4);
}

// This record has a one-element array form, so an array of two or more must never decode.
void history(const nlohmann::json& value) {
  zvk::RecordReader r(value, "struct RestartHistory", "struct RestartHistory with 1 element");
  (void)r.field<std::vector<std::uint64_t>>("restart_timestamps");
  check(value, r.finish(), 1);
}

// A raw JSON field accepts any value, so only the optional string and the field count can fail
// here.
void wake(const nlohmann::json& value) {
  zvk::RecordReader r(value, "struct Wake", "struct Wake with 2 elements");
  (void)r.field<nlohmann::json>("wake");
  (void)r.field<std::optional<std::string>>("text");
  check(value, r.finish(), 2);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto value = zvk::read_json(std::string_view(reinterpret_cast<const char*>(data), size));
  // Bytes that are not JSON end the run here. The records only ever see values the strict reader
  // accepted.
  if (!value.ok()) return 0;
  (void)zvk::describe_json_value(*value);
  // The same value goes through all five records, whichever one it resembles.
  ping(*value);
  manifest(*value);
  settings(*value);
  history(*value);
  wake(*value);
  return 0;
}
