// Builds small icon files in memory for the loader tests.
#pragma once

#include <png.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

namespace icon_fixtures {

using Bytes = std::vector<std::uint8_t>;

inline void put16(Bytes& b, std::uint32_t v) {
  b.push_back(v & 0xff);
  b.push_back((v >> 8) & 0xff);
}

inline void put32(Bytes& b, std::uint32_t v) {
  put16(b, v & 0xffff);
  put16(b, v >> 16);
}

// A DIB as an icon file stores it. `pixels` are top-down: for 16, 24 and 32 bits
// 0xAARRGGBB colours, for 1/4/8 bits palette indices; `palette` holds
// 0xRRGGBB colours; `mask` is top-down with true for a transparent pixel.
inline Bytes dib(int w, int h, int bits, const std::vector<std::uint32_t>& pixels,
                 const std::vector<bool>& mask = {},
                 const std::vector<std::uint32_t>& palette = {}) {
  Bytes b;
  put32(b, 40);
  put32(b, w);
  put32(b, 2 * h);
  put16(b, 1);
  put16(b, bits);
  for (int i = 0; i < 4; ++i) put32(b, 0);  // compression, image size, resolution
  put32(b, static_cast<std::uint32_t>(palette.size()));
  put32(b, 0);
  for (std::uint32_t c : palette) put32(b, c & 0xffffff);  // stored as B, G, R, 0

  const std::size_t colour_stride = (w * bits + 31) / 32 * 4;
  for (int y = h - 1; y >= 0; --y) {
    Bytes row(colour_stride, 0);
    for (int x = 0; x < w; ++x) {
      const std::uint32_t p = pixels[y * w + x];
      if (bits >= 16) {
        for (int k = 0; k < bits / 8; ++k) row[x * (bits / 8) + k] = (p >> (8 * k)) & 0xff;
      } else {
        const int bit = x * bits;
        row[bit / 8] |= static_cast<std::uint8_t>(p << (8 - bits - bit % 8));
      }
    }
    b.insert(b.end(), row.begin(), row.end());
  }
  const std::size_t mask_stride = (w + 31) / 32 * 4;
  for (int y = h - 1; y >= 0; --y) {
    Bytes row(mask_stride, 0);
    for (int x = 0; x < w; ++x) {
      if (!mask.empty() && mask[y * w + x]) row[x / 8] |= 0x80 >> (x % 8);
    }
    b.insert(b.end(), row.begin(), row.end());
  }
  return b;
}

inline std::vector<std::uint32_t> solid(int w, int h, std::uint32_t argb) {
  return std::vector<std::uint32_t>(static_cast<std::size_t>(w) * h, argb);
}

// An RGBA PNG filled with one 0xAARRGGBB colour.
inline Bytes png(int w, int h, std::uint32_t argb) {
  Bytes rgba;
  for (int i = 0; i < w * h; ++i) {
    for (int shift : {16, 8, 0, 24}) rgba.push_back((argb >> shift) & 0xff);
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = w;
  image.height = h;
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr)) {
    throw std::runtime_error("png size");
  }
  Bytes out(size);
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, rgba.data(), 0, nullptr)) {
    throw std::runtime_error("png write");
  }
  out.resize(size);
  return out;
}

struct Image {
  int width;  // as the directory states it; 256 is written as 0
  int height;
  Bytes data;
};

inline Bytes ico(const std::vector<Image>& images) {
  Bytes b;
  put16(b, 0);
  put16(b, 1);
  put16(b, static_cast<std::uint32_t>(images.size()));
  std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(images.size());
  for (const Image& im : images) {
    b.push_back(im.width & 0xff);
    b.push_back(im.height & 0xff);
    b.push_back(0);
    b.push_back(0);
    put16(b, 1);
    put16(b, 32);
    put32(b, static_cast<std::uint32_t>(im.data.size()));
    put32(b, offset);
    offset += static_cast<std::uint32_t>(im.data.size());
  }
  for (const Image& im : images) b.insert(b.end(), im.data.begin(), im.data.end());
  return b;
}

}  // namespace icon_fixtures
