/*
 * Tests the icon loader against icon files built in memory by ico_fixtures. It checks which
 * directory entry is picked for a requested size and how that entry is scaled. It checks how DIB
 * pixels, palettes and masks become top-down RGBA, and how shrinking averages. Malformed or
 * corrupted files must give no icon or one of the requested size. Most entries are one solid
 * colour, so a single all_pixels check shows which entry won, and the last test expects this
 * program to embed no icon group.
 */
#include "platform/icon/icon_loader.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "platform/icon/icon_resource.h"
#include "tests/icon/ico_fixtures.h"

namespace {

using namespace icon_fixtures;
using Rgba = std::array<std::uint8_t, 4>;

Rgba pixel(const ws::IconImage& im, std::uint32_t x, std::uint32_t y) {
  const std::size_t at = (static_cast<std::size_t>(y) * im.width + x) * 4;
  return {im.rgba[at], im.rgba[at + 1], im.rgba[at + 2], im.rgba[at + 3]};
}

// Whether every pixel is `colour`; reports the first that is not.
::testing::AssertionResult all_pixels(const ws::IconImage& im, Rgba colour) {
  for (std::uint32_t y = 0; y < im.height; ++y) {
    for (std::uint32_t x = 0; x < im.width; ++x) {
      const Rgba p = pixel(im, x, y);
      if (p != colour) {
        return ::testing::AssertionFailure()
               << "pixel " << x << "," << y << " is " << int(p[0]) << "," << int(p[1]) << ","
               << int(p[2]) << "," << int(p[3]);
      }
    }
  }
  return ::testing::AssertionSuccess();
}

constexpr std::uint32_t COLOUR_16 = 0xff102030;
constexpr std::uint32_t COLOUR_32 = 0xff405060;
constexpr std::uint32_t COLOUR_48 = 0xff708090;
constexpr std::uint32_t COLOUR_256 = 0xffa0b0c0;

// Turns a 0xAARRGGBB constant into the R, G, B, A byte order the loader outputs; for example
// COLOUR_16 becomes {0x10, 0x20, 0x30, 0xff}.
Rgba rgba_of(std::uint32_t argb) {
  return {std::uint8_t(argb >> 16), std::uint8_t(argb >> 8), std::uint8_t(argb),
          std::uint8_t(argb >> 24)};
}

// The shape of the product icon, each size a solid colour, out of order.
Bytes four_size_icon() {
  // Width and height 0 is the directory's way of writing 256, and that entry is a PNG rather than
  // a DIB.
  return ico({{48, 48, dib(48, 48, 32, solid(48, 48, COLOUR_48))},
              {16, 16, dib(16, 16, 32, solid(16, 16, COLOUR_16))},
              {0, 0, png(256, 256, COLOUR_256)},
              {32, 32, dib(32, 32, 32, solid(32, 32, COLOUR_32))}});
}

// requested is what the loader is asked for, edge the expected output edge, and source_colour the
// colour of the entry that should win.
struct SizeCase {
  int requested;
  std::uint32_t edge;
  std::uint32_t source_colour;
};

class SizeSelection : public ::testing::TestWithParam<SizeCase> {};

TEST_P(SizeSelection, PicksTheSystemsImageAndScalesIt) {
  const SizeCase c = GetParam();
  const auto image = ws::load_icon_from_group(four_size_icon(), c.requested);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, c.edge);
  EXPECT_EQ(image->height, c.edge);
  ASSERT_EQ(image->rgba.size(), std::size_t{c.edge} * c.edge * 4);
  EXPECT_TRUE(all_pixels(*image, rgba_of(c.source_colour)));
}

// Sizes of zero or below come back at 32 from the 32 entry. Other sizes come back at exactly the
// requested edge, scaled from the smallest entry at least that large, or, past 256, from the
// largest entry.
INSTANTIATE_TEST_SUITE_P(
    Sizes, SizeSelection,
    ::testing::Values(SizeCase{16, 16, COLOUR_16}, SizeCase{32, 32, COLOUR_32},
                      SizeCase{48, 48, COLOUR_48}, SizeCase{0, 32, COLOUR_32},
                      SizeCase{-4, 32, COLOUR_32},
                      SizeCase{8, 8, COLOUR_16},     // closest larger, shrunk
                      SizeCase{24, 24, COLOUR_32},   // closest larger, shrunk
                      SizeCase{40, 40, COLOUR_48},   // closest larger, shrunk
                      SizeCase{64, 64, COLOUR_256},  // the PNG, shrunk
                      SizeCase{96, 96, COLOUR_256}, SizeCase{256, 256, COLOUR_256},
                      SizeCase{300, 300, COLOUR_256}));  // largest smaller, grown

TEST(SizeSelection, LargestSmallerWhenNothingIsLarger) {
  const Bytes file = ico({{16, 16, dib(16, 16, 32, solid(16, 16, COLOUR_16))},
                          {32, 32, dib(32, 32, 32, solid(32, 32, COLOUR_32))}});
  // Only 16 and 32 exist, so 48 is grown from 32, the largest entry below it.
  const auto image = ws::load_icon_from_group(file, 48);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 48u);
  EXPECT_TRUE(all_pixels(*image, rgba_of(COLOUR_32)));
}

TEST(SizeSelection, ExactSizeBeatsDepthAndDeepestWinsAmongEqualSizes) {
  const std::uint32_t red = 0xffc00000, green = 0xff00c000, blue = 0xff0000c0;
  // Every index is 1, so this 8-bit image decodes to the palette's second entry, the red expected
  // in the third case.
  const Bytes paletted32 = dib(32, 32, 8, solid(32, 32, 1), {}, {0x000000, 0xc00000});
  const Bytes true32 = dib(32, 32, 32, solid(32, 32, green));
  const Bytes rgb32 = dib(32, 32, 24, solid(32, 32, blue));
  const Bytes true48 = dib(48, 48, 32, solid(48, 48, green));
  // In the first case three 32-pixel entries compete and the 32-bit one wins. In the second,
  // without it, 24-bit beats 8-bit. In the third, an exact 32-pixel paletted entry beats a deeper
  // 48-pixel one.
  struct {
    std::vector<Image> images;
    std::uint32_t expected;
  } cases[] = {
      {{{32, 32, paletted32}, {32, 32, true32}, {32, 32, rgb32}}, green},
      {{{32, 32, paletted32}, {32, 32, rgb32}}, blue},
      {{{48, 48, true48}, {32, 32, paletted32}}, red},
  };
  for (const auto& c : cases) {
    const auto image = ws::load_icon_from_group(ico(c.images), 32);
    ASSERT_TRUE(image);
    EXPECT_TRUE(all_pixels(*image, rgba_of(c.expected)));
  }
}

TEST(Pixels, RowsFromTheTopWithRedAndBlueSwapped) {
  // Four distinct pixels, each channel distinct, so a flipped row order or
  // unswapped channels both show.
  const Bytes file = ico({{2, 2, dib(2, 2, 32, {0x44112233, 0x88556677, 0xcc99aabb, 0xffddeeff})}});
  // The fixture writes rows bottom-up as DIBs store them, so the top-down expectation shows that
  // the loader flips rows. 0x44112233 reading as 11 22 33 44 shows that the stored B, G, R, A
  // bytes are reordered.
  const auto image = ws::load_icon_from_group(file, 2);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->rgba,
            (std::vector<std::uint8_t>{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa,
                                       0xbb, 0xcc, 0xdd, 0xee, 0xff, 0xff}));
}

TEST(Pixels, AlphaComesFromTheMaskOnlyWhenEveryAlphaIsZero) {
  const std::vector<bool> mask = {false, true, true, false};
  // When every 32-bit alpha byte is zero, the mask decides alpha: a transparent bit gives 0,
  // otherwise 255. One nonzero alpha, here 1 on the second pixel, makes the stored alphas count
  // and the mask is ignored. 24-bit images always use the mask.
  struct {
    const char* name;
    Bytes dib;
    std::vector<std::uint8_t> alpha;
  } cases[] = {
      {"32-bit, no alpha",
       dib(2, 2, 32, {0x00010203, 0x00040506, 0x00070809, 0x000a0b0c}, mask),
       {255, 0, 0, 255}},
      {"32-bit, some alpha",
       dib(2, 2, 32, {0x00010203, 0x01040506, 0x00070809, 0x000a0b0c}, mask),
       {0, 1, 0, 0}},
      {"24-bit", dib(2, 2, 24, {0x010203, 0x040506, 0x070809, 0x0a0b0c}, mask), {255, 0, 0, 255}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto image = ws::load_icon_from_group(ico({{2, 2, c.dib}}), 2);
    ASSERT_TRUE(image);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(image->rgba[i * 4 + 3], c.alpha[i]) << i;
    // Colour bytes stay as stored whatever the alpha, so colour is not multiplied by alpha.
    EXPECT_EQ(pixel(*image, 1, 1), (Rgba{0x0a, 0x0b, 0x0c, c.alpha[3]}));
  }
}

TEST(Pixels, PalettedImages) {
  const std::vector<std::uint32_t> palette = {0x112233, 0x445566, 0x778899, 0xaabbcc};
  // 3x3: rows end inside a byte and need padding; one pixel masked out.
  const std::vector<bool> mask = {false, false, true, false, false, false, false, false, false};
  // A 3-pixel row is 3 bytes at 8 bits, 12 bits at 4 and 3 bits at 1, each padded to 4 bytes. Mask
  // index 2, the top-right pixel, is transparent.
  struct {
    const char* name;
    int bits;
    std::vector<std::uint32_t> indices;
    std::vector<std::uint32_t> palette;
  } cases[] = {
      {"8-bit", 8, {0, 1, 2, 3, 2, 1, 0, 3, 3}, palette},
      {"4-bit", 4, {3, 2, 1, 0, 1, 2, 3, 0, 0}, palette},
      {"1-bit in colour", 1, {1, 0, 1, 0, 1, 0, 1, 1, 0}, {0xc74634, 0xf0cc71}},
      {"index past the palette is black", 4, {0, 9, 0, 0, 0, 0, 15, 0, 1}, palette},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto image =
        ws::load_icon_from_group(ico({{3, 3, dib(3, 3, c.bits, c.indices, mask, c.palette)}}), 3);
    ASSERT_TRUE(image);
    for (std::size_t i = 0; i < c.indices.size(); ++i) {
      // Mirrors the loader's rule: an index at or past the palette size, like 9 or 15 against four
      // entries, decodes to black, opaque unless masked.
      const std::uint32_t rgb = c.indices[i] < c.palette.size() ? c.palette[c.indices[i]] : 0;
      const Rgba expected{std::uint8_t(rgb >> 16), std::uint8_t(rgb >> 8), std::uint8_t(rgb),
                          std::uint8_t(mask[i] ? 0 : 255)};
      EXPECT_EQ(pixel(*image, i % 3, i / 3), expected) << i;
    }
  }
}

TEST(Scaling, TransparentPixelsLendNoColour) {
  // Opaque red beside fully transparent green: shrunk to one pixel it is
  // half-transparent red, not a red-green mix.
  const Bytes file = ico({{2, 2, dib(2, 2, 32, {0xffff0000, 0x0000ff00, 0xffff0000, 0x0000ff00})}});
  // Alpha averages to 127.5, rounded to 128, while colour is weighted by alpha, so the transparent
  // green adds nothing and red stays 255.
  const auto image = ws::load_icon_from_group(file, 1);
  ASSERT_TRUE(image);
  EXPECT_EQ(pixel(*image, 0, 0), (Rgba{255, 0, 0, 128}));
}

TEST(Scaling, BoxFilterAveragesWhenShrinking) {
  // A 4x4 with its left half white and right half black, shrunk to 2x2 and
  // to 3x3: whole source columns average exactly; the middle column mixes.
  std::vector<std::uint32_t> px;
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) px.push_back(x < 2 ? 0xffffffff : 0xff000000);
  }
  const Bytes file = ico({{4, 4, dib(4, 4, 32, px)}});
  const auto half = ws::load_icon_from_group(file, 2);
  ASSERT_TRUE(half);
  EXPECT_EQ(pixel(*half, 0, 1), (Rgba{255, 255, 255, 255}));
  EXPECT_EQ(pixel(*half, 1, 1), (Rgba{0, 0, 0, 255}));
  // At 3 each output column spans 4/3 source columns. The middle one covers 1.33 to 2.67: two
  // thirds of a white column and two thirds of a black one, so it averages near 128.
  const auto three = ws::load_icon_from_group(file, 3);
  ASSERT_TRUE(three);
  EXPECT_EQ(pixel(*three, 0, 0), (Rgba{255, 255, 255, 255}));
  const Rgba mixed = pixel(*three, 1, 2);
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(mixed[c], 128, 1);
  EXPECT_EQ(mixed[3], 255);
  EXPECT_EQ(pixel(*three, 2, 1), (Rgba{0, 0, 0, 255}));
}

// A PNG whose header declares `w` x `h` and has no image data.
Bytes png_header_only(std::uint32_t w, std::uint32_t h) {
  Bytes b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  // Width then height, big-endian as PNG stores them.
  for (std::uint32_t v : {w, h}) {
    for (int shift = 24; shift >= 0; shift -= 8) b.push_back((v >> shift) & 0xff);
  }
  for (std::uint8_t v : {8, 6, 0, 0, 0}) b.push_back(v);
  // Computed bit by bit from index 12, the chunk type, to the end of the header data, then
  // complemented. The header therefore checks out, and only the missing image data can make
  // decoding fail.
  std::uint32_t crc = 0xffffffff;  // over the chunk type and data
  for (std::size_t i = 12; i < b.size(); ++i) {
    crc ^= b[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1)));
  }
  crc = ~crc;
  for (int shift = 24; shift >= 0; shift -= 8) b.push_back((crc >> shift) & 0xff);
  return b;
}

// Overwrites four bytes little-endian, the byte order of the ICO and DIB fields the fixtures
// write.
Bytes with_u32(Bytes b, std::size_t at, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) b[at + k] = (v >> (8 * k)) & 0xff;
  return b;
}

Bytes truncated(Bytes b, std::size_t keep) {
  b.resize(keep);
  return b;
}

struct BadCase {
  std::string name;
  Bytes file;
};

std::vector<BadCase> bad_files() {
  const Bytes good_dib = dib(32, 32, 32, solid(32, 32, COLOUR_32));
  const Bytes good = ico({{32, 32, good_dib}});
  const Bytes good_png = png(32, 32, COLOUR_32);
  // The DIB starts after the 6-byte header and one 16-byte entry.
  constexpr std::size_t dib_at = 22;
  // Byte 14 is the first entry's data length and byte 18 its offset. dib_at + 4, + 8 and + 16 are
  // the DIB width, height and compression fields, and DIB byte 32 is its colour count, so the
  // 1-bit image claims three colours. The stored height covers colour and mask, so 63 cannot be
  // halved. The wrap case's offset and length sum past 2^32.
  return {
      {"empty", {}},
      {"truncated header", truncated(good, 5)},
      {"zero entries", {0, 0, 1, 0, 0, 0}},
      {"cursor file", {0, 0, 2, 0, 1, 0}},
      {"directory past the end", truncated(good, 20)},
      {"entry offset past the end",
       with_u32(good, 18, static_cast<std::uint32_t>(good.size()) + 1)},
      {"entry length past the end", with_u32(good, 14, static_cast<std::uint32_t>(good.size()))},
      {"entry offset and length wrap", with_u32(with_u32(good, 18, 0xfffffff0u), 14, 0x20)},
      {"zero-length entry", with_u32(good, 14, 0)},
      {"bad png", ico({{32, 32, Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 1, 2, 3, 4}}})},
      {"truncated png", ico({{32, 32, truncated(good_png, good_png.size() / 2)}})},
      {"png declaring a huge size", ico({{32, 32, png_header_only(100000, 100000)}})},
      {"dib header only", ico({{32, 32, truncated(good_dib, 40)}})},
      {"dib without its mask", ico({{32, 32, truncated(good_dib, good_dib.size() - 1)}})},
      {"dib declaring a huge width", with_u32(good, dib_at + 4, 0x40000000)},
      {"dib with negative height", with_u32(good, dib_at + 8, static_cast<std::uint32_t>(-64))},
      {"dib with odd height", with_u32(good, dib_at + 8, 63)},
      {"dib header size past the end", with_u32(good, dib_at, 0x7fffffff)},
      {"compressed dib", with_u32(good, dib_at + 16, 1)},
      {"16-bit dib", ico({{32, 32, dib(32, 32, 16, solid(32, 32, 0))}})},
      {"palette larger than the bit depth allows",
       ico({{2, 2, with_u32(dib(2, 2, 1, solid(2, 2, 0), {}, {0xff0000, 0x00ff00}), 32, 3)}})},
      // Black and white 1-bit images make icons without a colour bitmap.
      {"dib without a colour bitmap",
       ico({{32, 32, dib(32, 32, 1, solid(32, 32, 1), {}, {0x000000, 0xffffff})}})},
  };
}

TEST(Malformed, EveryFaultGivesNoIcon) {
  for (const BadCase& c : bad_files()) {
    // Each file is tried at the default size 0, below, at and above its single 32-pixel entry.
    for (int size : {0, 16, 32, 256}) {
      EXPECT_FALSE(ws::load_icon_from_group(c.file, size)) << c.name << " at " << size;
    }
  }
}

TEST(Malformed, AnyCorruptedHeaderByteGivesAnIconOfTheSizeOrNone) {
  // Every byte of the directory and of each image's first 64 bytes (DIB
  // header and palette, PNG signature and IHDR), set to a few telling values.
  const Bytes good = ico({{16, 16, dib(16, 16, 8, solid(16, 16, 1), {}, {0, 0xc74634})},
                          {32, 32, dib(32, 32, 24, solid(32, 32, COLOUR_32))},
                          {48, 48, dib(48, 48, 32, solid(48, 48, COLOUR_48))},
                          {0, 0, png(256, 256, COLOUR_256)}});
  std::vector<std::size_t> positions;
  // The 6-byte header plus four 16-byte directory entries.
  for (std::size_t i = 0; i < 6 + 4 * 16; ++i) positions.push_back(i);
  for (std::size_t e = 0; e < 4; ++e) {
    // Bytes 12 and 13 of each entry are the low half of its little-endian offset field.
    const std::size_t offset = good[6 + e * 16 + 12] | (good[6 + e * 16 + 13] << 8);
    for (std::size_t i = 0; i < 64; ++i) positions.push_back(offset + i);
  }
  for (std::size_t at : positions) {
    for (std::uint8_t value : {0x00, 0x01, 0x7f, 0x80, 0xff}) {
      Bytes file = good;
      file[at] = value;
      for (int size : {16, 24, 64}) {
        const auto image = ws::load_icon_from_group(file, size);
        // A corrupted file may give no icon; any icon it does give must have the requested edge
        // and a buffer to match.
        if (image) {
          ASSERT_EQ(image->width, static_cast<std::uint32_t>(size)) << at;
          ASSERT_EQ(image->rgba.size(), std::size_t(size) * size * 4) << at;
        }
      }
    }
  }
}

TEST(Malformed, SizesPastTheLimitAreRefused) {
  const Bytes file = four_size_icon();
  // MAX_ICON_EDGE itself is accepted; one past it and a very large size are refused.
  EXPECT_TRUE(ws::load_icon_from_group(file, ws::MAX_ICON_EDGE));
  EXPECT_FALSE(ws::load_icon_from_group(file, ws::MAX_ICON_EDGE + 1));
  EXPECT_FALSE(ws::load_icon_from_group(file, 1 << 30));
}

TEST(EmbeddedGroups, AProgramThatEmbedsNothingHasNoIcon) {
  // This program embeds no icon group, so the lookup and the default icon both fail.
  EXPECT_FALSE(ws::find_icon_group_resource(ws::APP_ICON_RESOURCE_ID));
  EXPECT_FALSE(ws::load_default_window_icon(32));
}

}  // namespace
