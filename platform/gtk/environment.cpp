#include "platform/gtk/environment.h"

#include <glib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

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

std::vector<std::string> set_software_rendering_switches() {
  // Without a GPU the engine's DMA-BUF renderer probe only loads GL to find
  // nothing, delaying the web process by a quarter second. Naming the render
  // device keeps this process from opening a GL display (and the software
  // rasteriser with its compiler, some 20 MiB) just to look one up; the web
  // process draws without one. What is drawn is the same either way.
  static constexpr std::pair<const char*, const char*> SOFTWARE_RENDERING_SWITCHES[] = {
      {"WEBKIT_DISABLE_DMABUF_RENDERER", "1"},
      {"WEBKIT_WEB_RENDER_DEVICE_FILE", "/dev/null"},
  };
  std::vector<std::string> set;
  for (const auto& [name, value] : SOFTWARE_RENDERING_SWITCHES) {
    if (std::getenv(name) != nullptr) continue;  // a value the user set wins
    g_setenv(name, value, TRUE);
    set.emplace_back(name);
  }
  return set;
}

}  // namespace ws::gtk
