#pragma once

// JSON writing. Two kinds of values are written:
//   - records, whose members keep their declared order: build them as nlohmann::ordered_json, for
//     example with RecordWriter;
//   - JSON object values built in memory (nlohmann::json), whose members are always kept, and so
//     written, in byte order of their names.
// Two forms: compact (no blank or line break anywhere) and pretty (the settings file's form: "{" and a
// line feed, each member on its own line indented by two spaces per level as "name": value, members
// separated by "," and a line feed, the closing bracket on its own line, no line feed at the end; empty
// objects and arrays as {} and []).
//
// Strings are escaped as standard JSON serialisers do: \" \\ \b \f \n \r \t, every other character below
// U+0020 as \u00XX with lower-case hex digits; everything else, DEL and text outside ASCII included, is
// written as it is (UTF-8); "/" is not escaped. Numbers: integers in decimal; floating point numbers
// in their shortest round-trip form ("1.5", "1.0", "1e+100"); NaN and infinities as null.
//
// A value holding a string or member name that is not valid UTF-8 is refused before anything is written
// ("JSON string is not valid UTF-8"), except by write_json_replacing_invalid_utf8. Nothing is thrown.

#include "support/result.h"

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace zvk {

Result<std::string> write_json_compact(const nlohmann::ordered_json& value);
Result<std::string> write_json_compact(const nlohmann::json& value);
Result<std::string> write_json_pretty(const nlohmann::ordered_json& value);
Result<std::string> write_json_pretty(const nlohmann::json& value);

// The compact form of `value`, in which every byte sequence that is not UTF-8 is written as U+FFFD: for
// text that goes out whatever a value holds (a page's answer, a value quoted in an error sentence).
std::string write_json_replacing_invalid_utf8(const nlohmann::json& value);

// A record as a JSON object whose members stand in the order they were added.
//
//   nlohmann::ordered_json settings_info_record(const DesktopSettingsInfo& info) {
//     return RecordWriter()
//         .field("available", info.available)
//         .field("platform", info.platform)
//         ...
//         .value();
//   }
class RecordWriter {
 public:
  RecordWriter() : value_(nlohmann::ordered_json::object()) {}

  RecordWriter& field(std::string_view name, bool value) { return set(name, value); }
  RecordWriter& field(std::string_view name, const char* value) { return set(name, std::string(value)); }
  RecordWriter& field(std::string_view name, std::string_view value) { return set(name, std::string(value)); }
  RecordWriter& field(std::string_view name, const std::string& value) { return set(name, value); }
  template <std::integral I>
  requires(!std::is_same_v<I, bool>) RecordWriter& field(std::string_view name, I value) {
    return set(name, value);
  }
  RecordWriter& field(std::string_view name, const std::vector<std::string>& value) {
    return set(name, value);
  }
  RecordWriter& field(std::string_view name, const std::vector<std::uint64_t>& value) {
    return set(name, value);
  }
  RecordWriter& field(std::string_view name, const nlohmann::json& value) { return set(name, value); }
  RecordWriter& field(std::string_view name, const nlohmann::ordered_json& value) { return set(name, value); }
  RecordWriter& field(std::string_view name, std::nullptr_t) { return set(name, nullptr); }
  template <typename T>
  RecordWriter& field(std::string_view name, const std::optional<T>& value) {
    if (!value) return set(name, nullptr);
    return field(name, *value);
  }

  const nlohmann::ordered_json& value() const& { return value_; }
  nlohmann::ordered_json value() && { return std::move(value_); }
  Result<std::string> compact() const { return write_json_compact(value_); }
  Result<std::string> pretty() const { return write_json_pretty(value_); }

 private:
  template <typename V>
  RecordWriter& set(std::string_view name, V&& value) {
    value_[std::string(name)] = nlohmann::ordered_json(std::forward<V>(value));
    return *this;
  }

  nlohmann::ordered_json value_;
};

}  // namespace zvk
