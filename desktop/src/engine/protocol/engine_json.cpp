#include "engine/protocol/engine_json.h"

#include <locale.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "support/json_reader.h"
#include "support/text.h"

namespace zvk {
namespace {

using Json = nlohmann::json;

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// strtod in the "C" locale, whatever locale the process runs in (the shell sets the user's).
double parse_double(std::string_view token) {
  static const locale_t c_locale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  const std::string text(token);
  return c_locale ? ::strtod_l(text.c_str(), nullptr, c_locale) : std::strtod(text.c_str(), nullptr);
}

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  bool document(Json& out) {
    skip_blanks();
    if (!value(out, 0)) return false;
    skip_blanks();
    return pos_ == text_.size();
  }
  // The text held more values than a line may.
  bool too_many_values() const { return too_many_values_; }

 private:
  bool at_end() const { return pos_ == text_.size(); }
  char peek() const { return text_[pos_]; }

  void skip_blanks() {
    while (!at_end()) {
      const char c = peek();
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
      ++pos_;
    }
  }

  bool value(Json& out, std::size_t depth) {
    if (at_end()) return false;
    if (++values_ > kEngineJsonValuesMax) {
      too_many_values_ = true;
      return false;
    }
    switch (peek()) {
      case '{':
        return object(out, depth + 1);
      case '[':
        return array(out, depth + 1);
      case '"': {
        std::string text;
        if (!string(text)) return false;
        out = std::move(text);
        return true;
      }
      case 't':
        out = true;
        return word("true");
      case 'f':
        out = false;
        return word("false");
      case 'n':
        out = nullptr;
        return word("null");
      default:
        return number(out);
    }
  }

  bool word(std::string_view expected) {
    if (text_.compare(pos_, expected.size(), expected) != 0) return false;
    pos_ += expected.size();
    return true;
  }

  bool object(Json& out, std::size_t depth) {
    if (depth >= kJsonDepthLimit) return false;
    ++pos_;
    out = Json::object();
    auto& members = out.get_ref<Json::object_t&>();
    skip_blanks();
    if (!at_end() && peek() == '}') {
      ++pos_;
      return true;
    }
    for (;;) {
      if (at_end() || peek() != '"') return false;
      std::string name;
      if (!string(name)) return false;
      skip_blanks();
      if (at_end() || peek() != ':') return false;
      ++pos_;
      skip_blanks();
      Json member;
      if (!value(member, depth)) return false;
      members.insert_or_assign(std::move(name), std::move(member));
      skip_blanks();
      if (at_end()) return false;
      const char c = text_[pos_++];
      if (c == '}') return true;
      if (c != ',') return false;
      skip_blanks();
    }
  }

  bool array(Json& out, std::size_t depth) {
    if (depth >= kJsonDepthLimit) return false;
    ++pos_;
    out = Json::array();
    auto& elements = out.get_ref<Json::array_t&>();
    skip_blanks();
    if (!at_end() && peek() == ']') {
      ++pos_;
      return true;
    }
    for (;;) {
      elements.emplace_back();
      if (!value(elements.back(), depth)) return false;
      skip_blanks();
      if (at_end()) return false;
      const char c = text_[pos_++];
      if (c == ']') return true;
      if (c != ',') return false;
      skip_blanks();
    }
  }

  bool hex4(std::uint32_t& out) {
    if (text_.size() - pos_ < 4) return false;
    out = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[pos_++];
      std::uint32_t digit = 0;
      if (c >= '0' && c <= '9') {
        digit = static_cast<std::uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        digit = static_cast<std::uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        digit = static_cast<std::uint32_t>(c - 'A' + 10);
      } else {
        return false;
      }
      out = (out << 4) | digit;
    }
    return true;
  }

  static void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  bool escape(std::string& out) {
    if (at_end()) return false;
    switch (text_[pos_++]) {
      case '"':
        out += '"';
        return true;
      case '\\':
        out += '\\';
        return true;
      case '/':
        out += '/';
        return true;
      case 'b':
        out += '\b';
        return true;
      case 'f':
        out += '\f';
        return true;
      case 'n':
        out += '\n';
        return true;
      case 'r':
        out += '\r';
        return true;
      case 't':
        out += '\t';
        return true;
      case 'u':
        break;
      default:
        return false;
    }
    std::uint32_t cp = 0;
    if (!hex4(cp)) return false;
    if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      std::uint32_t low = 0;
      if (!word("\\u") || !hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    append_utf8(out, cp);
    return true;
  }

  bool string(std::string& out) {
    ++pos_;
    for (;;) {
      const std::size_t run = pos_;
      while (!at_end()) {
        const auto c = static_cast<unsigned char>(peek());
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
        ++pos_;
      }
      out.append(text_, run, pos_ - run);
      if (at_end()) return false;
      const auto c = static_cast<unsigned char>(peek());
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c < 0x20) return false;
      if (c >= 0x80) {
        const std::size_t length = utf8_sequence_length(text_, pos_);
        if (length == 0) return false;
        out.append(text_, pos_, length);
        pos_ += length;
        continue;
      }
      ++pos_;
      if (!escape(out)) return false;
    }
  }

  bool digits() {
    if (at_end() || !is_digit(peek())) return false;
    while (!at_end() && is_digit(peek()))
      ++pos_;
    return true;
  }

  bool number(Json& out) {
    const std::size_t start = pos_;
    const bool negative = peek() == '-';
    if (negative) ++pos_;
    if (at_end()) return false;
    if (peek() == '0') {
      ++pos_;
    } else if (!digits()) {
      return false;
    }
    bool integral = true;
    if (!at_end() && peek() == '.') {
      integral = false;
      ++pos_;
      if (!digits()) return false;
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      integral = false;
      ++pos_;
      if (!at_end() && (peek() == '+' || peek() == '-')) ++pos_;
      if (!digits()) return false;
    }
    const char* first = text_.data() + start;
    const char* last = text_.data() + pos_;
    if (integral) {
      // Out of the 64-bit range, it is read as a double below.
      if (negative) {
        std::int64_t v = 0;
        if (std::from_chars(first, last, v).ec == std::errc()) {
          out = v;
          return true;
        }
      } else {
        std::uint64_t v = 0;
        if (std::from_chars(first, last, v).ec == std::errc()) {
          out = v;
          return true;
        }
      }
    }
    const double v = parse_double(std::string_view(first, static_cast<std::size_t>(last - first)));
    if (!std::isfinite(v)) return false;
    out = v;
    return true;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t values_ = 0;
  bool too_many_values_ = false;
};

constexpr std::string_view kNotUtf8 = "JSON string is not valid UTF-8";

bool write_string(std::string_view text, std::string& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t run = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const std::size_t length = utf8_sequence_length(text, i);
      if (length == 0) return false;
      i += length;
      continue;
    }
    if (c >= 0x20 && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    out.append(text, run, i - run);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
        break;
    }
    run = ++i;
  }
  out.append(text, run, i - run);
  out += '"';
  return true;
}

template <typename Integer>
void write_integer(Integer value, std::string& out) {
  char buffer[24];
  auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  out.append(buffer, end);
}

Status write_value(const Json& value, std::string& out) {
  switch (value.type()) {
    case Json::value_t::null:
      out += "null";
      return ok_status();
    case Json::value_t::boolean:
      out += value.get<bool>() ? "true" : "false";
      return ok_status();
    case Json::value_t::number_integer:
      write_integer(value.get<std::int64_t>(), out);
      return ok_status();
    case Json::value_t::number_unsigned:
      write_integer(value.get<std::uint64_t>(), out);
      return ok_status();
    case Json::value_t::number_float: {
      const double v = value.get<double>();
      if (!std::isfinite(v)) {
        out += "null";
        return ok_status();
      }
      // nlohmann's own shortest round-trip form, which keeps "80.0" a float.
      char buffer[64];
      char* end = nlohmann::detail::to_chars(buffer, buffer + sizeof buffer, v);
      out.append(buffer, end);
      return ok_status();
    }
    case Json::value_t::string:
      if (!write_string(value.get_ref<const std::string&>(), out)) return Error(std::string(kNotUtf8));
      return ok_status();
    case Json::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [name, member] : value.get_ref<const Json::object_t&>()) {
        if (!first) out += ',';
        first = false;
        if (!write_string(name, out)) return Error(std::string(kNotUtf8));
        out += ':';
        ZVK_TRY(write_value(member, out));
      }
      out += '}';
      return ok_status();
    }
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& element : value.get_ref<const Json::array_t&>()) {
        if (!first) out += ',';
        first = false;
        ZVK_TRY(write_value(element, out));
      }
      out += ']';
      return ok_status();
    }
    case Json::value_t::binary:
    case Json::value_t::discarded:
      break;
  }
  return Error("JSON text could not be written");
}

}  // namespace

std::optional<nlohmann::json> read_engine_json(std::string_view text, bool* too_many_values) {
  Json value;
  Reader reader(text);
  const bool read = reader.document(value);
  if (too_many_values) *too_many_values = reader.too_many_values();
  if (!read) return std::nullopt;
  return value;
}

Status write_engine_json(const nlohmann::json& value, std::string& out) {
  return write_value(value, out);
}

}  // namespace zvk
