// What only X11 answers. Its source file is kept apart from the rest: Xlib's
// macros (Status, None, Bool) collide with our names.
#pragma once

#include <gdk/gdk.h>

#include <cstdint>

namespace ws::gtk {

// The X server's current time for `window`; GDK_CURRENT_TIME off X11.
std::uint32_t x11_server_time(GdkWindow* window);

}  // namespace ws::gtk
