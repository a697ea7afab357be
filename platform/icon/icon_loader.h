// The default window icon: one image chosen from an icon file (.ico) the way
// the system picks an icon for a requested size, as RGBA rows from the top.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "platform/core/icon_image.h"

namespace ws {

// The icon group the executable carries for its windows and its tray icon.
inline constexpr std::uint16_t APP_ICON_RESOURCE_ID = 32512;

// Requested sizes and decoded images above this edge length are refused, so a
// bad size or a hostile file cannot ask for an unbounded allocation.
inline constexpr int MAX_ICON_EDGE = 1024;

// Picks the image of `ico_file` for a square icon of `large_icon_size` pixels
// (0 or negative means 32): an exact size at the best colour depth, else the
// closest larger image, else the largest smaller one, scaled to the size when
// it does not match. Any fault in the file gives nothing.
std::optional<IconImage> load_icon_from_group(std::span<const std::uint8_t> ico_file,
                                              int large_icon_size);

// The same for the executable's own icon group APP_ICON_RESOURCE_ID; nothing
// when the executable carries none.
std::optional<IconImage> load_default_window_icon(int large_icon_size);

}  // namespace ws
