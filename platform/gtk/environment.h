// What the GTK backend reads from the machine and the environment before GTK
// starts: whether the web engine renders in software only, and the display
// scale.
#pragma once

#include <string>
#include <vector>

namespace ws::gtk {

// Whether this machine renders web content in software only (no GPU render
// node, or software GL forced), so WebKit's GPU compositing would only cost.
bool software_rendering_only();

// Sets the engine's switches for software rendering in this process's
// environment, each only where the user has not set it, and returns the
// names it set. Call before GTK starts any thread.
std::vector<std::string> set_software_rendering_switches();

// 32 times the scale that GDK will use, from GDK_SCALE (no display needed):
// the backend's large_icon_size().
int large_icon_size_from_environment();

}  // namespace ws::gtk
