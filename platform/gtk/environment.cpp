#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "gtk_shell.h"

namespace ws::gtk {

int large_icon_size_from_environment() {
  // GDK takes GDK_SCALE as a whole number and treats 0 as 1.
  long scale = 1;
  if (const char* text = std::getenv("GDK_SCALE")) scale = std::atol(text);
  if (scale < 1) scale = 1;
  if (scale > 64) scale = 64;
  return static_cast<int>(32 * scale);
}

bool software_rendering_only() {
  if (const char* forced = std::getenv("LIBGL_ALWAYS_SOFTWARE")) {
    std::string value(forced);
    if (!value.empty() && value != "0" && value != "false") return true;
  }
  // A render node whose driver draws in memory (vgem, vkms) is no GPU.
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error)) {
    std::string name = entry.path().filename().string();
    if (!name.starts_with("renderD")) continue;
    std::filesystem::path driver =
        std::filesystem::read_symlink("/sys/class/drm/" + name + "/device/driver", error);
    std::string driver_name = error ? std::string() : driver.filename().string();
    if (driver_name != "vgem" && driver_name != "vkms") return false;
  }
  return true;
}

}  // namespace ws::gtk
