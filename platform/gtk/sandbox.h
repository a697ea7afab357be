// The web processes' sandbox. WebKitGTK runs each web process inside
// bubblewrap, with mount, network, PID and UTS namespaces of its own and
// none of the user's files but those the engine needs, only when the
// program asks for it. Where bubblewrap cannot start, the engine would end
// the whole program when its first web process starts, so it is tried first.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

#include "platform/glib/glib_ownership.h"

namespace ws::gtk {

// A trial run of bubblewrap as the engine runs it. It starts when made, so
// that it runs while the display opens.
class SandboxTrial {
 public:
  SandboxTrial();

  // Waits for the trial; turns the sandbox of `context` on where it ran, and
  // elsewhere leaves it off and says so in one line on standard error. Gives
  // whether it is on. Once, before the first web view.
  bool enable_sandbox(WebKitWebContext* context);

 private:
  ObjectPtr<GSubprocess> process_;
  std::string failure_;  // why it could not even start
};

}  // namespace ws::gtk
