// The GTK backend as an executable's window system. link_window_backend()
// compiles this file into the executable that names the backend "gtk".
#include "platform/gtk/environment.h"
#include "platform/gtk/gtk_backend.h"

namespace ws {

std::unique_ptr<Backend> make_backend() { return std::make_unique<gtk::GtkBackend>(); }

int large_icon_size() { return gtk::large_icon_size_from_environment(); }

}  // namespace ws
