/*
 * Checks the product icon built into this test program. The icon group resource should be found
 * under the application icon ID and not under ID 1. The default window icon should decode at 16,
 * 32 and 48 pixels with a few known pixels. Decoded sizes should equal the committed PNGs, read
 * here through libpng.
 */
#include <gtest/gtest.h>
#include <png.h>

#include <array>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/icon/icon_loader.h"
#include "platform/icon/icon_resource.h"

namespace {

using Rgba = std::array<std::uint8_t, 4>;

Rgba pixel(const ws::IconImage& im, std::uint32_t x, std::uint32_t y) {
  const std::size_t at = (static_cast<std::size_t>(y) * im.width + x) * 4;
  return {im.rgba[at], im.rgba[at + 1], im.rgba[at + 2], im.rgba[at + 3]};
}

// Returns an empty image when the file is missing or libpng cannot read it, so the equality check
// in the last test fails.
ws::IconImage read_png(const std::string& name) {
  std::ifstream in(std::string(ICONS_DIR) + "/" + name, std::ios::binary);
  const std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return {};
  // Set between begin and finish so that libpng converts whatever the file stores to 8-bit RGBA,
  // the layout IconImage holds.
  image.format = PNG_FORMAT_RGBA;
  ws::IconImage out{std::vector<std::uint8_t>(PNG_IMAGE_SIZE(image)), image.width, image.height};
  if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) return {};
  return out;
}

TEST(ProductIcon, EmbeddedAsTheApplicationIconGroup) {
  EXPECT_TRUE(ws::find_icon_group_resource(ws::APP_ICON_RESOURCE_ID));
  EXPECT_FALSE(ws::find_icon_group_resource(1));
}

TEST(ProductIcon, DecodesAtTheSmallSizesWithTheSealInTheMiddle) {
  const Rgba seal{0xc7, 0x46, 0x34, 0xff};
  for (int size : {16, 32, 48}) {
    SCOPED_TRACE(size);
    const auto icon = ws::load_default_window_icon(size);
    ASSERT_TRUE(icon);
    ASSERT_EQ(icon->width, static_cast<std::uint32_t>(size));
    ASSERT_EQ(icon->height, static_cast<std::uint32_t>(size));
    // For 32 this samples (16, 12); size * 2 / 5 truncates, so 48 samples row 19.
    EXPECT_EQ(pixel(*icon, size / 2, size * 2 / 5), seal);
    EXPECT_LT(pixel(*icon, 0, 0)[3], 255);                                 // rounded corner
    EXPECT_EQ(pixel(*icon, size / 2, 2), (Rgba{0xff, 0xff, 0xff, 0xff}));  // the white tile
  }
}

TEST(ProductIcon, ImagesMatchTheCommittedPngs) {
  const struct {
    int size;
    const char* png;
  } cases[] = {{0, "32x32.png"}, {32, "32x32.png"}, {256, "128x128@2x.png"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.png);
    const auto icon = ws::load_default_window_icon(c.size);
    ASSERT_TRUE(icon);
    EXPECT_TRUE(*icon == read_png(c.png));
  }
}

}  // namespace
