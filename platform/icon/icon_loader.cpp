/*
 * Turns an icon file into one square RGBA image. read_directory checks and lists the images,
 * pick_entry ranks them against the requested size, decode_png or decode_dib turns the chosen one
 * into straight RGBA rows from the top, and scale_to resamples it when its edge differs. Each step
 * gives nothing on a fault, so load_icon_from_group yields either a full image of the requested
 * edge or none. All multi-byte fields are read little-endian.
 */
#include "platform/icon/icon_loader.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <tuple>
#include <vector>

#include "platform/icon/icon_resource.h"

namespace ws {
namespace {

using Bytes = std::span<const std::uint8_t>;

constexpr int DEFAULT_ICON_SIZE = 32;
constexpr std::size_t DIR_HEADER_SIZE = 6;
constexpr std::size_t DIR_ENTRY_SIZE = 16;
constexpr std::size_t INFO_HEADER_SIZE = 40;  // BITMAPINFOHEADER
constexpr std::uint8_t PNG_SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

// Little-endian, like every field of the icon formats; callers check that the bytes lie inside b
// before reading.
std::uint16_t read_u16(Bytes b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

std::uint32_t read_u32(Bytes b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
         (static_cast<std::uint32_t>(b[at + 2]) << 16) |
         (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// Two's-complement reinterpretation, so a stored negative DIB width or height comes out negative
// and decode_dib can refuse it.
std::int32_t read_i32(Bytes b, std::size_t at) {
  return static_cast<std::int32_t>(read_u32(b, at));
}

bool is_png(Bytes data) {
  return data.size() >= sizeof PNG_SIGNATURE &&
         std::memcmp(data.data(), PNG_SIGNATURE, sizeof PNG_SIGNATURE) == 0;
}

struct Entry {
  int width;  // from the directory, where 0 stands for 256
  int height;
  int depth;  // bits a pixel of the image itself; a PNG counts as 32
  Bytes data;
};

// The directory of an icon file, each entry checked to lie inside the file.
std::optional<std::vector<Entry>> read_directory(Bytes file) {
  if (file.size() < DIR_HEADER_SIZE) return std::nullopt;
  if (read_u16(file, 0) != 0 || read_u16(file, 2) != 1) return std::nullopt;  // not an icon
  const std::size_t count = read_u16(file, 4);
  // count is at most 65535, so count * 16 cannot wrap; the whole directory must fit in the file
  // before any entry is read.
  if (count == 0 || DIR_HEADER_SIZE + count * DIR_ENTRY_SIZE > file.size()) return std::nullopt;

  std::vector<Entry> entries;
  entries.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = DIR_HEADER_SIZE + i * DIR_ENTRY_SIZE;
    const std::uint32_t length = read_u32(file, at + 8);
    const std::uint32_t offset = read_u32(file, at + 12);
    // Testing length against size - offset, only after offset <= size holds, avoids the wrap that
    // offset + length could give for values near 2^32.
    if (length == 0 || offset > file.size() || length > file.size() - offset) return std::nullopt;
    // A zero size byte means 256; a byte of 48 stays 48.
    Entry entry{file[at] ? file[at] : 256, file[at + 1] ? file[at + 1] : 256, 0,
                file.subspan(offset, length)};
    if (is_png(entry.data)) {
      entry.depth = 32;
    } else if (entry.data.size() >= 16) {
      // The BITMAPINFOHEADER bit count sits at offset 14; shorter data leaves depth 0, the lowest
      // rank among equals, and decode_dib later refuses it.
      entry.depth = read_u16(entry.data, 14);  // bit count
    }
    entries.push_back(entry);
  }
  return entries;
}

// The system's choice for a square icon of `size`: the exact size, else the
// closest larger image, else the largest smaller one; the deepest colour among
// images of the chosen size; the first in the file among equals.
const Entry& pick_entry(const std::vector<Entry>& entries, int size) {
  // For size 32 and entries 16x16, 48x48, 32x32 at 8 bits and 32x32 at 32 bits, the ranks are
  // (2,32,..), (1,32,..), (0,0,-8) and (0,0,-32), so the last wins. A 48x16 image is not larger in
  // both edges and falls in group 2.
  auto rank = [size](const Entry& e) {
    const bool exact = e.width == size && e.height == size;
    const bool larger = e.width >= size && e.height >= size;
    const int distance = std::abs(e.width - size) + std::abs(e.height - size);
    const int group = exact ? 0 : larger ? 1 : 2;
    return std::tuple(group, distance, -e.depth);
  };
  // read_directory refuses an empty directory, so front() exists.
  const Entry* best = &entries.front();
  for (const Entry& e : entries) {
    // A strict comparison keeps the earliest entry among equal ranks.
    if (rank(e) < rank(*best)) best = &e;
  }
  return *best;
}

// Straight (not premultiplied) RGBA, rows from the top.
struct Bitmap {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

std::optional<Bitmap> decode_png(Bytes data) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, data.data(), data.size())) {
    png_image_free(&image);
    return std::nullopt;
  }
  // The header is checked before the pixel buffer exists, so the buffer is at most 1024 * 1024 * 4
  // bytes.
  if (image.width == 0 || image.height == 0 || image.width > MAX_ICON_EDGE ||
      image.height > MAX_ICON_EDGE) {
    png_image_free(&image);
    return std::nullopt;
  }
  // Asking for RGBA makes libpng convert palette, grey and 16-bit images to 8-bit straight RGBA;
  // the row stride of 0 asks for packed rows from the top.
  image.format = PNG_FORMAT_RGBA;
  Bitmap out{image.width, image.height, std::vector<std::uint8_t>(PNG_IMAGE_SIZE(image))};
  if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) {
    png_image_free(&image);
    return std::nullopt;
  }
  return out;
}

// A DIB as stored in an icon file: the info header with the height of colour
// and mask together, the palette, the colour rows and the 1-bit AND mask, both
// bottom-up with rows padded to 4 bytes.
std::optional<Bitmap> decode_dib(Bytes data) {
  if (data.size() < INFO_HEADER_SIZE) return std::nullopt;
  const std::uint32_t header_size = read_u32(data, 0);
  const std::int32_t width = read_i32(data, 4);
  // The stored height counts colour and mask rows together, so 64 means a 32-row image.
  const std::int32_t double_height = read_i32(data, 8);
  const std::uint16_t planes = read_u16(data, 12);
  const std::uint16_t bits = read_u16(data, 14);
  const std::uint32_t compression = read_u32(data, 16);
  const std::uint32_t colours_used = read_u32(data, 32);

  // A header longer than 40 bytes is allowed; the palette starts after it, however long it is.
  if (header_size < INFO_HEADER_SIZE || header_size > data.size()) return std::nullopt;
  if (planes != 1 || compression != 0) return std::nullopt;  // only uncompressed RGB
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) return std::nullopt;
  if (width <= 0 || width > MAX_ICON_EDGE || double_height <= 0 || double_height % 2 != 0 ||
      double_height / 2 > MAX_ICON_EDGE) {
    return std::nullopt;
  }
  const std::size_t w = static_cast<std::size_t>(width);
  const std::size_t h = static_cast<std::size_t>(double_height / 2);

  std::size_t palette_size = 0;
  if (bits <= 8) {
    // Zero colours used means a full palette: 8 bits gives 256 entries, 1024 bytes.
    palette_size = colours_used ? colours_used : (std::size_t{1} << bits);
    if (palette_size > (std::size_t{1} << bits)) return std::nullopt;
  }
  // Rows are padded to 4 bytes: with w = 20 and 4 bits, (80 + 31) / 32 * 4 = 12 bytes per colour
  // row and (20 + 31) / 32 * 4 = 4 bytes per mask row.
  const std::size_t colour_stride = (w * bits + 31) / 32 * 4;
  const std::size_t mask_stride = (w + 31) / 32 * 4;
  const std::size_t palette_at = header_size;
  const std::size_t colour_at = palette_at + palette_size * 4;
  const std::size_t mask_at = colour_at + colour_stride * h;
  // Every term is bounded by MAX_ICON_EDGE, the palette limit and the data size, so the sum cannot
  // wrap.
  if (mask_at + mask_stride * h > data.size()) return std::nullopt;

  // A black-and-white 1-bit image makes a monochrome icon, which has a mask
  // and no colour bitmap.
  if (bits == 1 && palette_size == 2 && data[palette_at] == 0 && data[palette_at + 1] == 0 &&
      data[palette_at + 2] == 0 && data[palette_at + 4] == 0xff && data[palette_at + 5] == 0xff &&
      data[palette_at + 6] == 0xff) {
    return std::nullopt;
  }

  Bitmap out{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h),
             std::vector<std::uint8_t>(w * h * 4)};
  bool any_alpha = false;
  for (std::size_t y = 0; y < h; ++y) {
    // Rows are stored bottom-up, so output row y reads stored row h - 1 - y.
    const std::uint8_t* row = data.data() + colour_at + (h - 1 - y) * colour_stride;
    std::uint8_t* dst = out.rgba.data() + y * w * 4;
    for (std::size_t x = 0; x < w; ++x, dst += 4) {
      if (bits == 32 || bits == 24) {
        // Pixels are stored blue, green, red (then alpha); 24-bit pixels get alpha 0 here and take
        // it from the mask below.
        const std::uint8_t* p = row + x * (bits / 8);
        dst[0] = p[2];
        dst[1] = p[1];
        dst[2] = p[0];
        dst[3] = bits == 32 ? p[3] : 0;
        any_alpha = any_alpha || dst[3] != 0;
      } else {
        const std::size_t bit = x * bits;
        // The leftmost pixel sits in the high bits: with 4 bits, x = 2 reads the high nibble of
        // byte 1 (shift 4) and x = 3 its low nibble (shift 0). Palette pixels keep the alpha 0 the
        // buffer starts with.
        const unsigned index = (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
        if (index < palette_size) {
          const std::uint8_t* q = data.data() + palette_at + index * 4;
          dst[0] = q[2];
          dst[1] = q[1];
          dst[2] = q[0];
        }  // an index past the palette stays black
      }
    }
  }

  // Without any alpha the AND mask says which pixels show.
  if (!any_alpha) {
    // Reached for palette and 24-bit images, and for 32-bit images whose alpha bytes are all zero.
    for (std::size_t y = 0; y < h; ++y) {
      const std::uint8_t* row = data.data() + mask_at + (h - 1 - y) * mask_stride;
      for (std::size_t x = 0; x < w; ++x) {
        // A set mask bit marks a transparent pixel; the most significant bit is the leftmost.
        const bool transparent = (row[x / 8] >> (7 - x % 8)) & 1;
        out.rgba[(y * w + x) * 4 + 3] = transparent ? 0 : 255;
      }
    }
  }
  return out;
}

// Source taps of one output index along one axis.
struct Taps {
  std::size_t first = 0;
  std::vector<float> weights;
};

// Box filter (area of overlap) when shrinking, linear interpolation between
// pixel centres when growing.
std::vector<Taps> axis_taps(std::size_t in, std::size_t out) {
  // Shrinking 48 to 32 (scale 1.5), output 1 covers source 1.5 to 3.0: weights 1/3 for pixel 1 and
  // 2/3 for pixel 2. Growing 16 to 32 (scale 0.5), output 3 centres at 1.25: weights 0.75 for
  // pixel 1 and 0.25 for pixel 2.
  std::vector<Taps> taps(out);
  const double scale = static_cast<double>(in) / static_cast<double>(out);
  for (std::size_t i = 0; i < out; ++i) {
    Taps& t = taps[i];
    if (scale >= 1.0) {
      const double lo = static_cast<double>(i) * scale;
      const double hi = lo + scale;
      t.first = static_cast<std::size_t>(lo);
      // The min keeps the last tap inside the row when rounding pushes hi past in.
      const std::size_t last = std::min(in, static_cast<std::size_t>(std::ceil(hi)));
      for (std::size_t j = t.first; j < last; ++j) {
        const double overlap =
            std::min(hi, static_cast<double>(j + 1)) - std::max(lo, static_cast<double>(j));
        t.weights.push_back(static_cast<float>(overlap / scale));
      }
    } else {
      // The clamp keeps edge outputs on the first or last pixel: growing 16 to 32, output 0
      // centres at -0.25 and takes pixel 0 alone.
      const double centre = std::clamp((static_cast<double>(i) + 0.5) * scale - 0.5, 0.0,
                                       static_cast<double>(in - 1));
      t.first = static_cast<std::size_t>(centre);
      const double frac = centre - static_cast<double>(t.first);
      t.weights.push_back(static_cast<float>(1.0 - frac));
      // At the last pixel there is no right neighbour, so one tap carries the weight.
      if (t.first + 1 < in) t.weights.push_back(static_cast<float>(frac));
    }
  }
  return taps;
}

// Resamples to size x size on premultiplied alpha, so transparent pixels lend
// no colour to their neighbours.
Bitmap scale_to(const Bitmap& src, std::uint32_t size) {
  const std::size_t sw = src.width, sh = src.height, n = size;
  std::vector<float> pre(sw * sh * 4);
  for (std::size_t i = 0; i < sw * sh; ++i) {
    // Colour is scaled by alpha / 255 while alpha itself stays in 0 to 255.
    const float a = src.rgba[i * 4 + 3] / 255.0f;
    for (int c = 0; c < 3; ++c) pre[i * 4 + c] = src.rgba[i * 4 + c] * a;
    pre[i * 4 + 3] = src.rgba[i * 4 + 3];
  }

  // The filter is separable: rows are resampled to the new width first, then columns to the new
  // height.
  const std::vector<Taps> across = axis_taps(sw, n);
  std::vector<float> wide(n * sh * 4, 0.0f);
  for (std::size_t y = 0; y < sh; ++y) {
    for (std::size_t x = 0; x < n; ++x) {
      float* dst = &wide[(y * n + x) * 4];
      for (std::size_t k = 0; k < across[x].weights.size(); ++k) {
        const float* s = &pre[(y * sw + across[x].first + k) * 4];
        for (int c = 0; c < 4; ++c) dst[c] += s[c] * across[x].weights[k];
      }
    }
  }

  const std::vector<Taps> down = axis_taps(sh, n);
  Bitmap out{size, size, std::vector<std::uint8_t>(n * n * 4)};
  for (std::size_t y = 0; y < n; ++y) {
    for (std::size_t x = 0; x < n; ++x) {
      float acc[4] = {0, 0, 0, 0};
      for (std::size_t k = 0; k < down[y].weights.size(); ++k) {
        const float* s = &wide[((down[y].first + k) * n + x) * 4];
        for (int c = 0; c < 4; ++c) acc[c] += s[c] * down[y].weights[k];
      }
      std::uint8_t* dst = &out.rgba[(y * n + x) * 4];
      const float alpha = std::clamp(acc[3], 0.0f, 255.0f);
      dst[3] = static_cast<std::uint8_t>(std::lround(alpha));
      for (int c = 0; c < 3; ++c) {
        // Undoing the premultiplication keeps colour pure: an opaque red pixel averaged half and
        // half with a transparent one gives alpha 127.5, red 127.5, so red becomes 255 at alpha
        // 128. Zero alpha gives black.
        const float value = dst[3] == 0 ? 0.0f : acc[c] * 255.0f / alpha;
        dst[c] = static_cast<std::uint8_t>(std::lround(std::clamp(value, 0.0f, 255.0f)));
      }
    }
  }
  return out;
}

}  // namespace

std::optional<IconImage> load_icon_from_group(std::span<const std::uint8_t> ico_file,
                                              int large_icon_size) {
  // Zero or a negative size asks for the default edge of 32.
  const int size = large_icon_size <= 0 ? DEFAULT_ICON_SIZE : large_icon_size;
  // Checked before reading the file, so no image for a refused size is decoded.
  if (size > MAX_ICON_EDGE) return std::nullopt;

  const std::optional<std::vector<Entry>> entries = read_directory(ico_file);
  if (!entries) return std::nullopt;
  const Entry& entry = pick_entry(*entries, size);
  std::optional<Bitmap> image =
      is_png(entry.data) ? decode_png(entry.data) : decode_dib(entry.data);
  if (!image) return std::nullopt;

  const auto edge = static_cast<std::uint32_t>(size);
  // Only a mismatched edge is resampled; the result is always edge by edge.
  if (image->width != edge || image->height != edge) image = scale_to(*image, edge);
  return IconImage{std::move(image->rgba), edge, edge};
}

std::optional<IconImage> load_default_window_icon(int large_icon_size) {
  // Only icon groups registered through IconGroupRegistration can be found.
  const std::optional<std::span<const std::uint8_t>> group =
      find_icon_group_resource(APP_ICON_RESOURCE_ID);
  if (!group) return std::nullopt;
  return load_icon_from_group(*group, large_icon_size);
}

}  // namespace ws
