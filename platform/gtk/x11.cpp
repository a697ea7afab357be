// Kept apart: Xlib's macros (Status, None, Bool) collide with our names.
#include "platform/gtk/x11.h"

#include <gdk/gdkx.h>

#include <cstdint>

namespace ws::gtk {

std::uint32_t x11_server_time(GdkWindow* window) {
  if (window == nullptr || !GDK_IS_X11_WINDOW(window)) return GDK_CURRENT_TIME;
  return gdk_x11_get_server_time(window);
}

}  // namespace ws::gtk
