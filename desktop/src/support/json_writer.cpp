/*
 * Writes nlohmann values as compact or two-space-indented JSON text. A walk over the whole value
 * first checks every string and member name for valid UTF-8, so bad text yields an error sentence
 * instead of an exception. The replacing variant skips that walk and lets the library substitute
 * U+FFFD.
 */
#include "support/json_writer.h"

#include "support/text.h"

#include <exception>

namespace zvk {
namespace {

template <typename J>
bool strings_are_valid_utf8(const J& root) {
  // An explicit stack instead of recursion, so deep nesting uses heap rather than call stack.
  std::vector<const J*> pending{&root};
  while (!pending.empty()) {
    const J* value = pending.back();
    pending.pop_back();
    if (value->is_string()) {
      if (!is_valid_utf8(value->template get_ref<const std::string&>())) return false;
    } else if (value->is_object()) {
      for (auto it = value->begin(); it != value->end(); ++it) {
        // Member names are written too, so they are checked like strings.
        if (!is_valid_utf8(it.key())) return false;
        pending.push_back(&it.value());
      }
    } else if (value->is_array()) {
      for (const J& element : *value)
        pending.push_back(&element);
    }
  }
  return true;
}

template <typename J>
Result<std::string> write(const J& value, int indent) {
  if (!strings_are_valid_utf8(value)) return Error("JSON string is not valid UTF-8");
  try {
    // An indent of -1 gives the compact form with no blanks or line breaks.
    return value.dump(indent, ' ', /*ensure_ascii=*/false, J::error_handler_t::strict);
  } catch (const std::exception&) {
    return Error("JSON text could not be written");
  }
}

}  // namespace

Result<std::string> write_json_compact(const nlohmann::ordered_json& value) {
  return write(value, -1);
}
Result<std::string> write_json_compact(const nlohmann::json& value) {
  return write(value, -1);
}
Result<std::string> write_json_pretty(const nlohmann::ordered_json& value) {
  return write(value, 2);
}
Result<std::string> write_json_pretty(const nlohmann::json& value) {
  return write(value, 2);
}

std::string write_json_replacing_invalid_utf8(const nlohmann::json& value) {
  // The replace handler writes each invalid sequence as U+FFFD instead of throwing, so no check or
  // catch is needed.
  return value.dump(-1, ' ', /*ensure_ascii=*/false, nlohmann::json::error_handler_t::replace);
}

}  // namespace zvk
