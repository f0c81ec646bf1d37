#pragma once

// The default window icon: the product mark, 32 by 32 pixels of RGBA (rows top to bottom, red, green,
// blue, alpha), decoded at build time from the 32x32 icon. The tray shows it.

#include <cstddef>
#include <cstdint>
#include <span>

namespace zvk {

inline constexpr std::size_t kWindowIconSize = 32;
inline constexpr std::size_t kWindowIconBytes = kWindowIconSize * kWindowIconSize * 4;

std::span<const std::uint8_t, kWindowIconBytes> default_window_icon();

}  // namespace zvk
