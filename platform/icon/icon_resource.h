// Icon groups carried inside the executable.
//
// Linux executables have no resource section, so an icon file is compiled into
// the program as a byte array (cmake/EmbedIcon.cmake, embed_icon_resource())
// and announces itself before main() through an IconGroupRegistration. A
// program that embeds nothing has no icon groups at all.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace ws {

// The bytes of the icon file registered under `id`, or nothing. Only reads;
// safe from any thread once main() has started.
std::optional<std::span<const std::uint8_t>> find_icon_group_resource(std::uint16_t id);

// One embedded icon group. Instances live at namespace scope in generated
// sources and are never destroyed before the process ends; the bytes they
// refer to must be static too.
class IconGroupRegistration {
 public:
  IconGroupRegistration(std::uint16_t id, std::span<const std::uint8_t> bytes) noexcept;
  IconGroupRegistration(const IconGroupRegistration&) = delete;
  IconGroupRegistration& operator=(const IconGroupRegistration&) = delete;

 private:
  friend std::optional<std::span<const std::uint8_t>> find_icon_group_resource(std::uint16_t);

  std::uint16_t id_;
  std::span<const std::uint8_t> bytes_;
  const IconGroupRegistration* next_;
};

}  // namespace ws
