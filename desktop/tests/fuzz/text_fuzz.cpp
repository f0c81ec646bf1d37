// The text rules on arbitrary bytes: they stay inside the input and keep their promises on valid UTF-8.

#include "support/text.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // The promises about UTF-8 are checked only when the input is valid UTF-8.
  const bool valid = zvk::is_valid_utf8(text);

  const std::string_view trimmed = zvk::trim_white_space(text);
  // The trimmed view must point into the input's own bytes.
  if (trimmed.data() < text.data() || trimmed.data() + trimmed.size() > text.data() + text.size())
    std::abort();
  if (valid && !zvk::is_valid_utf8(trimmed)) std::abort();
  // Trimming must be idempotent.
  if (zvk::trim_white_space(trimmed) != trimmed) std::abort();

  const std::size_t count = zvk::count_scalar_values(text);
  // Each scalar value takes one or two UTF-16 units, so the unit count can never be below the
  // scalar count.
  if (zvk::count_utf16_units(text) < count) std::abort();
  // For a count of 6, n runs over 0, 1, 3, 6 and 7. With 7 the prefix must stop at all 6 values.
  for (const std::size_t n : {std::size_t{0}, std::size_t{1}, count / 2, count, count + 1}) {
    const std::string_view prefix = zvk::prefix_scalar_values(text, n);
    if (prefix.size() > text.size() || text.substr(0, prefix.size()) != prefix) std::abort();
    if (valid &&
        (zvk::count_scalar_values(prefix) != (n < count ? n : count) || !zvk::is_valid_utf8(prefix))) {
      std::abort();
    }
  }
  // Lowercasing must keep the byte length.
  if (zvk::ascii_lowercase(text).size() != size) std::abort();
  return 0;
}
