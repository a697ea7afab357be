// The page-to-host command bridge of the GTK backend.
//
// A page calls a host command with a POST to
//   shell-ipc://localhost/<plugin>/<command>
// whose body is the command's JSON arguments (an object; an empty body is no
// arguments). The answer is JSON: on success status 200 and the command's
// result, otherwise an error status and {"error": "<text>"}.
//
// Who calls is taken from the engine, never from the call: the Origin header
// that WebKit sets (page script cannot set it), the web view that WebKit says
// made the request, and the document that view's main frame showed when the
// call was made, which the frame gate's web-process extension stamps on the
// call in a header (a page can neither read nor forge the stamp; without one
// the page is unknown). The call is local only when both the Origin is the
// local asset origin and that document is a page of that origin; the window
// is ours only when the view is the web view of one of our windows (a popup
// is not).
#pragma once

#include <webkit2/webkit2.h>

#include <cstddef>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "platform/acl/command_authority.h"
#include "platform/core/result.h"
#include "platform/window_shell/backend.h"

namespace ws::gtk {

inline constexpr char COMMAND_SCHEME[] = "shell-ipc";
inline constexpr char COMMAND_HOST[] = "localhost";
// Larger argument bodies are refused unread.
inline constexpr std::size_t MAX_COMMAND_BODY = 1024 * 1024;

class WindowRegistry;

// Registers the command scheme on `context` for `app`, whose windows are
// `windows` (main thread, once). Calls from the web view of one of those
// windows carry its label.
void register_command_bridge(WebKitWebContext* context, const AppHandle& app,
                             const WindowRegistry& windows);

// Adds the page scripts of the application's plugins to `view`: the opener's
// link-click script when link interception is on. Main thread.
void add_plugin_scripts(WebKitWebView* view, const AppHandle& app);

// ---------------------------------------------------------------- calls

// "/<plugin>/<command>" of a command address.
struct CommandAddress {
  std::string plugin;
  std::string command;
};

// Accepts exactly shell-ipc://localhost/<plugin>/<command>, without query or
// fragment; plugin and command are lower-case ASCII words with "_" (and "-"
// in plugin names).
Result<CommandAddress> parse_command_address(std::string_view uri);

// Whether a call comes from a local page: the engine's Origin header is the
// local origin and the calling page's top-level document is a local page.
// `page_url` is that document's address (empty when it is not known).
bool is_local_call(std::optional<std::string_view> origin_header, std::string_view page_url);

// The address the authority matches remote grants against: the top-level
// document's address when the call came from its origin, otherwise the Origin
// itself ("null" when missing), so a frame is never judged by its parent.
std::string caller_url(std::optional<std::string_view> origin_header, std::string_view page_url);

// What a command answers.
struct CommandReply {
  unsigned status = 200;
  nlohmann::json body;  // the result, or {"error": text}

  static CommandReply ok(nlohmann::json result = nullptr) { return {200, std::move(result)}; }
  static CommandReply error(unsigned status, std::string text) {
    return {status, nlohmann::json{{"error", std::move(text)}}};
  }
};
using ReplyFn = std::function<void(CommandReply)>;

// One admitted call, as the plugins' commands receive it (main thread).
struct CommandCall {
  AppHandle app;
  std::string key;  // "plugin:<plugin>|<command>"
  std::string plugin;
  std::string command;
  nlohmann::json args;       // always an object
  std::string window_label;  // the calling window
  ResolvedScope scope;
  const WindowRegistry& windows;  // the application's windows
};

// Errors of the commands, in the same words everywhere.
CommandReply not_available(const CommandCall& call);
CommandReply bad_arguments(const CommandCall& call, std::string_view what);

}  // namespace ws::gtk
