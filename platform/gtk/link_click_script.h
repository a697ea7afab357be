// The system opener's link-click script: added to every frame of every page
// of our windows when link interception is on. It diverts left clicks on
// links that would open a new window (target "_blank", or Ctrl or Shift held)
// with an http, https, mailto or tel address to plugin:opener|open_url, so
// they open with the system's default handler instead. It adds nothing to the
// page's globals: its call function lives in its own closure.
#pragma once

#include <string>

namespace ws::gtk {

// A script expression giving the page-side call function
// (command key, arguments) -> promise: it resolves with the command's result
// or rejects with an Error whose message is the bridge's error text, e.g.
// "Command plugin:app|exit not allowed by ACL".
extern const char* const PAGE_INVOKE_FUNCTION;

// The whole script, with its own copy of the call function.
const std::string& link_click_script();

}  // namespace ws::gtk
