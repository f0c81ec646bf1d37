#pragma once

// A private UTF-8 check for the system parts of support, until they can use the text rules' validator.

#include <string_view>

namespace zvk::detail {

// Well-formed UTF-8 as Unicode defines it: no overlong forms, no surrogates, nothing above U+10FFFF.
bool utf8_valid(std::string_view bytes);

}  // namespace zvk::detail
