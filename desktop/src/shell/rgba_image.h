#pragma once

#include <cstdint>
#include <vector>

namespace zvk::shell {

// Window and tray icons.
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  // rows top to bottom, four bytes per pixel
};

}  // namespace zvk::shell
