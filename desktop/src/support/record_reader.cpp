/*
 * Decodes JSON values into record fields and chooses the error that decides. The decode overloads
 * turn one value into one field type, with the error sentence in an out-parameter. RecordReader's
 * getters each call locate, which finds the field's array element by position or its object member
 * by name, then call decode, and pass any mismatch to wrong_kind. No getter reports anything
 * itself; finish picks the recorded error that wins.
 */
#include "support/record_reader.h"

#include <utility>

#include "support/json_writer.h"

namespace zvk {
namespace {

using Json = nlohmann::json;

std::string invalid_type(const Json& found, std::string_view expected) {
  std::string s = "invalid type: ";
  s.append(describe_json_value(found)).append(", expected ").append(expected);
  return s;
}

// The output is cleared first, and a failing element leaves the elements before it in `out`; the
// element's own sentence is passed up with no position added.
template <typename T>
bool decode_list(const Json& value, std::vector<T>& out, std::string& error) {
  if (!value.is_array()) {
    error = invalid_type(value, "a sequence");
    return false;
  }
  out.clear();
  out.reserve(value.size());
  for (const Json& element : value) {
    T item{};
    if (!record_detail::decode(element, item, error)) return false;
    out.push_back(std::move(item));
  }
  return true;
}

}  // namespace

std::string describe_json_value(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return value.get<bool>() ? "boolean true" : "boolean false";
    case Json::value_t::string:
      return "string " + write_json_replacing_invalid_utf8(value);
    case Json::value_t::number_integer:
      return "integer " + std::to_string(value.get<std::int64_t>());
    case Json::value_t::number_unsigned:
      return "integer " + std::to_string(value.get<std::uint64_t>());
    case Json::value_t::number_float:
      return "floating point " + value.dump();
    case Json::value_t::object:
      return "a map";
    case Json::value_t::array:
      return "a sequence";
    // Binary and discarded values fall out of the switch and are described as "binary data".
    case Json::value_t::binary:
    case Json::value_t::discarded:
      break;
  }
  return "binary data";
}

namespace record_detail {

bool decode(const Json& value, bool& out, std::string& error) {
  if (!value.is_boolean()) {
    error = invalid_type(value, "a boolean");
    return false;
  }
  out = value.get<bool>();
  return true;
}

bool decode(const Json& value, std::string& out, std::string& error) {
  if (!value.is_string()) {
    error = invalid_type(value, "a string");
    return false;
  }
  out = value.get_ref<const std::string&>();
  return true;
}

bool decode(const Json& value, std::uint64_t& out, std::string& error) {
  if (value.is_number_unsigned()) {
    out = value.get<std::uint64_t>();
    return true;
  }
  // A negative number is stored as a signed integer, so this branch turns -1 into "invalid value:
  // integer -1, expected u64"; a float such as 1.0 is reported as the wrong type below.
  if (value.is_number_integer()) {
    const auto signed_value = value.get<std::int64_t>();
    if (signed_value >= 0) {
      out = static_cast<std::uint64_t>(signed_value);
      return true;
    }
    error = "invalid value: integer " + std::to_string(signed_value) + ", expected u64";
    return false;
  }
  error = invalid_type(value, "u64");
  return false;
}

bool decode(const Json& value, std::vector<std::string>& out, std::string& error) {
  return decode_list(value, out, error);
}

bool decode(const Json& value, std::vector<std::uint64_t>& out, std::string& error) {
  return decode_list(value, out, error);
}

bool decode(const Json& value, Json& out, std::string&) {
  out = value;
  return true;
}

}  // namespace record_detail

RecordReader::RecordReader(const Json& value, std::string_view expecting, std::string_view expecting_elements)
    : value_(value), expecting_elements_(expecting_elements) {
  if (value.is_object()) {
    form_ = Form::Object;
  } else if (value.is_array()) {
    form_ = Form::Array;
  } else {
    // Recorded at once, so every getter finds failure_ set, returns a blank value, and finish
    // reports this sentence.
    form_ = Form::Other;
    failure_ = invalid_type(value, expecting);
  }
}

const Json* RecordReader::locate(std::string_view name, bool optional, bool has_default) {
  // Counted even after a failure, so fields_ always equals the number of getters called; finish
  // compares it with the array length.
  const std::size_t index = fields_++;
  if (failure_) return nullptr;
  if (form_ == Form::Array) {
    const auto& elements = value_.get_ref<const Json::array_t&>();
    if (index < elements.size()) return &elements[index];
    // A defaulted field past the end is no error: an array of one element read with fields a, then
    // b with a default, gives b its fallback.
    if (!has_default) {
      failure_ = "invalid length " + std::to_string(index) + ", expected " + std::string(expecting_elements_);
    }
    return nullptr;
  }
  const auto& members = value_.get_ref<const Json::object_t&>();
  const auto it = members.find(name);
  if (it != members.end()) return &it->second;
  // Only the first missing field in declared order is kept.
  if (!optional && !has_default && !missing_) {
    missing_ = "missing field `" + std::string(name) + "`";
  }
  return nullptr;
}

void RecordReader::wrong_kind(std::string_view name, std::string error) {
  // locate returns a value only while failure_ is unset, so this first wrong element always
  // decides and later getters skip decoding.
  if (form_ == Form::Array) {
    failure_ = std::move(error);
    return;
  }
  // The object's members are visited in its own (byte) order, so the wrong member that comes first
  // there is the one reported, whatever the declared order.
  if (!wrong_kind_ || name < wrong_kind_member_) {
    wrong_kind_ = std::move(error);
    wrong_kind_member_ = std::string(name);
  }
}

Status RecordReader::finish() const {
  if (failure_) return Error(*failure_);
  if (form_ == Form::Object) {
    if (wrong_kind_) return Error(*wrong_kind_);
    if (missing_) return Error(*missing_);
    return ok_status();
  }
  const std::size_t length = value_.size();
  // Three elements read against two fields gives "invalid length 3, expected fewer elements in
  // array".
  if (length > fields_) {
    return Error("invalid length " + std::to_string(length) + ", expected fewer elements in array");
  }
  return ok_status();
}

}  // namespace zvk
