// application/x-www-form-urlencoded parsing and serialising.

#include "support/url_detail.h"

namespace zvk {
namespace {

// The URL parser's helpers are named here, in the functions that use them: a unity batch carries a
// directive at namespace scope on into the sources after this one.
std::string decode_form_part(std::string_view bytes) {
  using namespace url_detail;
  // Each '+' becomes a space before percent-decoding, so an encoded plus survives: "a+b%2Bc"
  // decodes to "a b+c".
  std::string plus_as_space(bytes);
  for (char& c : plus_as_space)
    if (c == '+') c = ' ';
  // Percent-decoding runs only when a '%' is present; otherwise the copy is moved out as it is.
  std::string decoded =
      plus_as_space.find('%') == std::string::npos ? std::move(plus_as_space) : percent_decode(plus_as_space);
  // Bytes that are not valid UTF-8 are repaired rather than refused, so every decoded name and
  // value is valid UTF-8.
  return is_valid_utf8(decoded) ? decoded : utf8_repair(decoded);
}

void serialize_form_part(std::string& out, std::string_view text) {
  using namespace url_detail;
  const std::string repaired = is_valid_utf8(text) ? std::string() : utf8_repair(text);
  // An empty repaired string means the input was already valid, so the original view is encoded
  // without a copy.
  const std::string_view valid = repaired.empty() ? text : std::string_view(repaired);
  for (char c : valid) {
    // A space is written as '+', and every other byte goes through the form-urlencoded
    // percent-encode set.
    if (c == ' ')
      out.push_back('+');
    else
      percent_encode_append(out, static_cast<unsigned char>(c), kFormUrlencoded);
  }
}

}  // namespace

FormPairs parse_form_urlencoded(std::string_view input) {
  FormPairs pairs;
  std::size_t start = 0;
  // The `<=` lets the text after the last '&' be read; empty sequences, as in "a=1&&b=2", a
  // trailing '&' or empty input, add no pair.
  while (start <= input.size()) {
    std::size_t end = input.find('&', start);
    if (end == std::string_view::npos) end = input.size();
    const std::string_view sequence = input.substr(start, end - start);
    if (!sequence.empty()) {
      // Only the first '=' splits: "a=b=c" gives name "a" and value "b=c"; "flag" gives an empty
      // value.
      const std::size_t eq = sequence.find('=');
      if (eq == std::string_view::npos)
        pairs.emplace_back(decode_form_part(sequence), std::string());
      else
        pairs.emplace_back(decode_form_part(sequence.substr(0, eq)),
                           decode_form_part(sequence.substr(eq + 1)));
    }
    start = end + 1;
  }
  return pairs;
}

std::string serialize_form_urlencoded(const FormPairs& pairs) {
  std::string out;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    const auto& [name, value] = pairs[i];
    // Each pair is written as name=value, even with an empty value, so "flag" parsed and
    // serialised again becomes "flag=".
    if (i > 0) out.push_back('&');
    serialize_form_part(out, name);
    out.push_back('=');
    serialize_form_part(out, value);
  }
  return out;
}

}  // namespace zvk
