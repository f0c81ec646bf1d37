/*
 * Walks the bytes one UTF-8 sequence at a time and rejects at the first bad lead byte, cut-off
 * sequence or out-of-range continuation byte.
 */
#include "support/utf8_check.h"

#include <cstdint>

namespace zvk::detail {

bool utf8_valid(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* end = p + bytes.size();
  while (p < end) {
    unsigned char b = *p;
    if (b < 0x80) {
      ++p;
      continue;
    }
    int extra;
    std::uint32_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
      extra = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      extra = 2;
      // A raised lower bound after E0 rejects overlong three-byte forms, and a lowered upper bound
      // after ED rejects surrogates. F0 and F4 do the same below for overlong forms and values
      // above U+10FFFF.
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      extra = 3;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    // end - p counts the lead byte too, so a value of at most `extra` means too few continuation
    // bytes remain.
    if (end - p <= extra) return false;
    if (p[1] < lo || p[1] > hi) return false;
    for (int i = 2; i <= extra; ++i) {
      if (p[i] < 0x80 || p[i] > 0xBF) return false;
    }
    p += extra + 1;
  }
  return true;
}

}  // namespace zvk::detail
