#pragma once

// The record reader: decodes one of the client's records from a JSON value, the same way for every
// record, with the same error sentences.
//
// A record is read either from a JSON object, member by member with exact names (other members are
// ignored), or from a JSON array holding one element per field in declared order. A record has two
// expecting texts: the first names it ("struct EngineIdentity") and is the expectation when the value is
// neither object nor array; the second names its array form ("struct EngineIdentity with 2 elements") and
// is the expectation when the array is too short.
//
// Use: open a reader on the value, call one getter per field in declared order, then `finish()`. The
// getters always return a value (a blank one once something failed); only when `finish()` succeeds are
// the values the record, so a record is decoded whole or not at all.
//
//   Result<EngineIdentity> read_engine_identity(const nlohmann::json& value) {
//     RecordReader r(value, "struct EngineIdentity", "struct EngineIdentity with 2 elements");
//     EngineIdentity identity;
//     identity.device_id = r.field<std::string>("deviceId");
//     identity.session_id = r.field<std::string>("sessionId");
//     ZVK_TRY(r.finish());
//     return identity;
//   }
//
// Field types:
//   bool                        JSON true or false                      expects "a boolean"
//   std::string                 a JSON string                           expects "a string"
//   std::uint64_t               a JSON integer from 0 to 2^64-1 (no     expects "u64"
//                               fraction, no exponent)
//   std::vector<std::string>    an array of strings                     expects "a sequence", elements as
//   above std::vector<std::uint64_t>  an array of u64                         expects "a sequence", elements
//   as above nlohmann::json              any JSON value, kept unchanged          (never of the wrong kind)
//   std::optional<X>            X, or null; a missing member is none    as X
//                               too (X: bool, std::string, u64)
// `field<T>(name)` reads a field that must be present: a missing member is an error, and so is a missing
// array element, also for std::optional fields (their element may be null). `field_or<T>(name, fallback)`
// reads a field with a default: a missing member or a missing trailing array element gives `fallback`
// (null is still only accepted for std::optional fields).
//
// Error sentences (the caller adds its own context in front):
//   "invalid type: <found>, expected <expectation>"    a value of the wrong kind
//   "invalid value: integer -1, expected u64"          a negative integer for u64
//   "missing field `name`"                             a required member is missing (the first in
//                                                      declared order when several are)
//   "invalid length N, expected <second expecting text>"  a required element is missing; N is the
//                                                      position of the field whose element is missing,
//                                                      which is the number of elements read so far
//                                                      (one more per leading defaulted field passed)
//   "invalid length N, expected fewer elements in array"  all fields read but N > field count
// <found> describes the value found: string "x" (as a JSON string), integer 5, integer -5,
// floating point 1.5, boolean true, null, a map, a sequence.
//
// Order of errors, as they arise when the value is walked once: the array form reads elements in field
// order and stops at the first failing one, and checks the array for extra elements only after every
// field was read successfully. The object form visits members in the order the value holds them (byte
// order of their names) and stops at the first of the record's members of a wrong kind; missing members
// are looked for only after that, in declared order.

#include "support/result.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace zvk {

// The description of a JSON value in error sentences (see above).
std::string describe_json_value(const nlohmann::json& value);

namespace record_detail {

// Decodes `value` into `out`; gives false and the error sentence in `error` when it does not fit.
bool decode(const nlohmann::json& value, bool& out, std::string& error);
bool decode(const nlohmann::json& value, std::string& out, std::string& error);
bool decode(const nlohmann::json& value, std::uint64_t& out, std::string& error);
bool decode(const nlohmann::json& value, std::vector<std::string>& out, std::string& error);
bool decode(const nlohmann::json& value, std::vector<std::uint64_t>& out, std::string& error);
bool decode(const nlohmann::json& value, nlohmann::json& out, std::string& error);

template <typename T>
bool decode(const nlohmann::json& value, std::optional<T>& out, std::string& error) {
  if (value.is_null()) {
    out.reset();
    return true;
  }
  T inner{};
  if (!decode(value, inner, error)) return false;
  out = std::move(inner);
  return true;
}

template <typename T>
inline constexpr bool is_optional = false;
template <typename T>
inline constexpr bool is_optional<std::optional<T>> = true;

}  // namespace record_detail

class RecordReader {
 public:
  RecordReader(const nlohmann::json& value, std::string_view expecting, std::string_view expecting_elements);
  RecordReader(const RecordReader&) = delete;
  RecordReader& operator=(const RecordReader&) = delete;

  template <typename T>
  T field(std::string_view name) {
    return read<T>(name, nullptr);
  }

  template <typename T>
  T field_or(std::string_view name, T fallback) {
    return read<T>(name, &fallback);
  }

  // The outcome once every field was read; the field values are the record only when this succeeds.
  Status finish() const;

 private:
  enum class Form { Object, Array, Other };

  template <typename T>
  T read(std::string_view name, const T* fallback) {
    const nlohmann::json* value = locate(name, record_detail::is_optional<T>, fallback != nullptr);
    if (value != nullptr) {
      T out{};
      std::string error;
      if (record_detail::decode(*value, out, error)) return out;
      wrong_kind(name, std::move(error));
    }
    return fallback != nullptr ? *fallback : T{};
  }

  // The member or element of the next field, or null when there is none to decode (absent, or an
  // error already decides the outcome).
  const nlohmann::json* locate(std::string_view name, bool optional, bool has_default);
  void wrong_kind(std::string_view name, std::string error);

  const nlohmann::json& value_;
  std::string_view expecting_elements_;
  Form form_;
  std::size_t fields_ = 0;
  std::optional<std::string> failure_;  // the error that decides, once known (array form, other)
  std::optional<std::string> wrong_kind_;
  std::string wrong_kind_member_;  // object form: the member of `wrong_kind_`, the first in the value's order
  std::optional<std::string> missing_;
};

}  // namespace zvk
