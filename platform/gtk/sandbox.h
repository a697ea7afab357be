// The web processes' sandbox. WebKitGTK runs each web process inside
// bubblewrap, with mount, network, PID and UTS namespaces of its own and
// none of the user's files but those the engine needs, only when the
// program asks for it. Where bubblewrap cannot start, the engine would end
// the whole program when its first web process starts, so it is tried first.
#pragma once

#include <webkit2/webkit2.h>

namespace ws::gtk {

// Turns the sandbox of `context` on where it can start; elsewhere leaves it
// off and says so in one line on standard error. Gives whether it is on.
// Before the first web view.
bool enable_sandbox(WebKitWebContext* context);

}  // namespace ws::gtk
