// The in-process test backend as an executable's window system.
// link_window_backend() compiles this file into the executable that names
// the backend "in_process".
#include "tests/support/in_process_backend.h"

namespace ws {

std::unique_ptr<Backend> make_backend() { return in_process_backend::make_backend(); }

int large_icon_size() { return in_process_backend::control().icon_size; }

}  // namespace ws
