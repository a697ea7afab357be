// A decoded icon: RGBA pixels, rows from the top.
#pragma once

#include <cstdint>
#include <vector>

namespace ws {

struct IconImage {
  std::vector<std::uint8_t> rgba;  // 4 bytes a pixel: red, green, blue, alpha
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  friend bool operator==(const IconImage&, const IconImage&) = default;
};

}  // namespace ws
