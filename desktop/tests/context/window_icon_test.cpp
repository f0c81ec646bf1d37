#include "context/window_icon.h"

#include <gtest/gtest.h>

namespace zvk {
namespace {

struct Pixel {
  int r, g, b, a;
};

Pixel pixel_at(std::size_t x, std::size_t y) {
  const auto icon = default_window_icon();
  const std::size_t i = (y * kWindowIconSize + x) * 4;
  return {icon[i], icon[i + 1], icon[i + 2], icon[i + 3]};
}

TEST(WindowIcon, IsTheTealMarkOnTransparentRgba) {
  static_assert(kWindowIconBytes == 4096);
  ASSERT_EQ(default_window_icon().size(), 4096u);

  std::size_t opaque = 0;
  for (std::size_t y = 0; y < kWindowIconSize; ++y) {
    for (std::size_t x = 0; x < kWindowIconSize; ++x) {
      const Pixel p = pixel_at(x, y);
      if (p.a == 0) continue;
      // Every covered pixel, edges included, has the mark's colour; only its alpha varies.
      EXPECT_EQ(p.r, 0) << x << "," << y;
      EXPECT_EQ(p.g, 143) << x << "," << y;
      EXPECT_EQ(p.b, 160) << x << "," << y;
      if (p.a == 255) ++opaque;
    }
  }
  EXPECT_GT(opaque, 200u);

  // Rows run top to bottom: the tail of the mark ends at the lower right, not at a mirrored corner.
  struct Case {
    std::size_t x, y;
    int alpha;
  };
  const Case cases[] = {{0, 0, 0},    {31, 0, 0},    {0, 31, 0}, {15, 15, 0}, {15, 4, 255},
                        {4, 15, 255}, {26, 26, 255}, {26, 5, 0}, {5, 26, 0}};
  for (const auto& c : cases)
    EXPECT_EQ(pixel_at(c.x, c.y).a, c.alpha) << c.x << "," << c.y;
}

}  // namespace
}  // namespace zvk
