#include "support/json_reader.h"

#include "support/text.h"

#include <algorithm>
#include <exception>
#include <string>
#include <utility>
#include <vector>

namespace zvk {
namespace {

using Json = nlohmann::json;

// Builds the value like nlohmann's own DOM parser, with the checks it does not make. A failed check
// stops the parse (the handler returns false) and leaves its sentence in `failure`.
class StrictBuilder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  StrictBuilder(std::size_t size, const JsonReadOptions& options) : size_(size), options_(options) {}

  bool null() { return add(Json(nullptr)); }
  bool boolean(bool v) { return add(Json(v)); }
  bool number_integer(number_integer_t v) { return add(Json(v)); }
  bool number_unsigned(number_unsigned_t v) { return add(Json(v)); }
  bool number_float(number_float_t v, const string_t&) { return add(Json(v)); }
  bool string(string_t& v) { return add(Json(std::move(v))); }
  bool binary(binary_t&) {
    failure_ = "JSON text holds binary data";
    return false;
  }

  bool start_object(std::size_t) { return open(Json::object()); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(string_t& name) {
    Json& object = *stack_.back();
    auto [it, inserted] = object.get_ref<Json::object_t&>().try_emplace(name, nullptr);
    if (!inserted && options_.duplicate_members == JsonReadOptions::DuplicateMembers::Refuse) {
      failure_ = "JSON object names the member " + Json(name).dump() + " twice";
      return false;
    }
    member_ = &it->second;
    return true;
  }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
    if (!failure_.empty()) return false;
    const std::string at = " at byte " + std::to_string(position);
    if (complete_) {
      failure_ = "JSON value is followed by more text" + at;
    } else if (ex.id == 406) {
      failure_ = "JSON number is out of range" + at;
    } else if (position > size_) {
      ended_early_ = true;
      failure_ = "JSON text ends before its value is complete";
    } else {
      failure_ = "JSON syntax error" + at;
    }
    return false;
  }

  Json take_root() { return std::move(root_); }
  const std::string& failure() const { return failure_; }
  bool ended_early() const { return ended_early_; }
  bool too_many_values() const { return too_many_values_; }

 private:
  // Places a finished value in its container (or as the root) and gives where it now lives.
  Json* place(Json&& value) {
    if (stack_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Json& container = *stack_.back();
    if (container.is_array()) {
      auto& array = container.get_ref<Json::array_t&>();
      array.push_back(std::move(value));
      return &array.back();
    }
    *member_ = std::move(value);
    return member_;
  }

  // Counts one more value; false, with the failure, beyond the options' most.
  bool count() {
    if (++values_ <= options_.max_values) return true;
    too_many_values_ = true;
    failure_ = "JSON text holds more than " + std::to_string(options_.max_values) + " values";
    return false;
  }

  bool add(Json&& value) {
    if (!count()) return false;
    place(std::move(value));
    if (stack_.empty()) complete_ = true;
    return true;
  }

  bool open(Json&& container) {
    if (!count()) return false;
    if (stack_.size() >= std::min(options_.max_depth, kJsonDepthLimit)) {
      failure_ = "JSON value nests deeper than " +
                 std::to_string(std::min(options_.max_depth, kJsonDepthLimit)) + " levels";
      return false;
    }
    stack_.push_back(place(std::move(container)));
    return true;
  }

  bool close() {
    stack_.pop_back();
    if (stack_.empty()) complete_ = true;
    return true;
  }

  std::size_t size_;
  const JsonReadOptions& options_;
  std::size_t values_ = 0;
  bool too_many_values_ = false;
  Json root_;
  std::vector<Json*> stack_;  // open containers; pointers stay valid as only the innermost one grows
  Json* member_ = nullptr;    // the member whose value comes next in the innermost object
  bool complete_ = false;
  bool ended_early_ = false;
  std::string failure_;
};

}  // namespace

Result<nlohmann::json> read_json(std::string_view text) {
  return read_json(text, JsonReadOptions{});
}

Result<nlohmann::json> read_json(std::string_view text, const JsonReadOptions& options,
                                 bool* too_many_values) {
  if (too_many_values) *too_many_values = false;
  if (text.starts_with("\xEF\xBB\xBF")) return Error("JSON text begins with a byte-order mark");
  if (!is_valid_utf8(text)) return Error("JSON text is not valid UTF-8");
  // nlohmann's lexer takes a NUL byte for the end of the input, so the text is cut there and whatever
  // the NUL byte ends is refused here. A NUL byte is never valid JSON outside a string, nor raw inside one.
  const std::size_t nul = text.find('\0');
  const std::string_view body = text.substr(0, nul);
  StrictBuilder builder(body.size(), options);
  bool parsed = false;
  try {
    parsed = Json::sax_parse(body.begin(), body.end(), &builder, nlohmann::json::input_format_t::json,
                             /*strict=*/true, /*ignore_comments=*/false);
  } catch (const std::exception&) {
    return Error("JSON text could not be read");
  }
  if (too_many_values) *too_many_values = builder.too_many_values();
  if (nul != std::string_view::npos && (parsed || builder.ended_early())) {
    const std::string at = " at byte " + std::to_string(nul + 1);
    if (parsed) return Error("JSON value is followed by more text" + at);
    return Error("JSON syntax error" + at);
  }
  if (!parsed) {
    if (builder.failure().empty()) return Error("JSON text could not be read");
    return Error(builder.failure());
  }
  return builder.take_root();
}

}  // namespace zvk
