/*
 * Serves the command scheme. Each request is parsed into a plugin and a command. The caller is
 * identified only from what the engine reports and checked against the application's authority.
 * The arguments are read and parsed, and the call is then dispatched to the opener or core
 * commands. serve_call runs these steps in that order, so a caller refused by the authority never
 * has its body read. PendingReply makes sure every request is finished exactly once, even when a
 * command never answers.
 */
#include "platform/gtk/command_bridge.h"

#include <cstring>
#include <memory>

#include "platform/core/local_origin.h"
#include "platform/core/runtime.h"
#include "platform/glib/glib_ownership.h"
#include "platform/gtk/core_commands.h"
#include "platform/gtk/frame_gate/frame_gate.h"
#include "platform/gtk/link_click_script.h"
#include "platform/gtk/opener_commands.h"
#include "platform/gtk/scheme_response.h"
#include "platform/gtk/web_window.h"
#include "platform/gtk/window_registry.h"

namespace ws::gtk {
namespace {

// The first character must be a lower-case letter. Digits and "_" may follow, and "-" only when
// `hyphens` is set: "open-url" is a plugin word, "2fa" is not.
bool is_word(std::string_view text, bool hyphens) {
  if (text.empty() || !(text[0] >= 'a' && text[0] <= 'z')) return false;
  for (char c : text) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || (hyphens && c == '-');
    if (!ok) return false;
  }
  return true;
}

// scheme "://" host [":" port] of an address with a host.
std::optional<std::string> origin_of(std::string_view address) {
  // No origin for a hostless or unparsable address, so such a page never matches an Origin header.
  auto url = parse_url(address);
  if (!url || !url.value().has_host()) return std::nullopt;
  return std::string(url.value().scheme()) + "://" + std::string(url.value().host_with_port());
}

void finish(WebKitURISchemeRequest* request, const CommandReply& reply) {
  // Texts from the system (a window title, a path) need not be valid UTF-8.
  std::string text = reply.body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  SchemeResponse response{reply.status, "application/json", {}, {text.begin(), text.end()}};
  // Any page may read the answer: a refusal must reach a remote caller as
  // text, and only admitted callers ever get anything else.
  response.headers = {{"Access-Control-Allow-Origin", "*"}, {"Cache-Control", "no-store"}};
  finish_scheme_request(request, std::move(response));
}

// Answers the request exactly once: with the command's reply, or, should a
// command drop its reply function unanswered, with an error.
class PendingReply {
 public:
  // Holds its own reference, so the request stays alive while a command answers later.
  explicit PendingReply(WebKitURISchemeRequest* request) : request_(share_object(request)) {}
  ~PendingReply() {
    // Reached when the last ReplyFn copy goes without having answered.
    if (request_ != nullptr) send(CommandReply::error(500, "the command gave no answer"));
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  void send(const CommandReply& reply) {
    if (request_ == nullptr) return;
    // Clearing request_ before finishing makes any later send, and the destructor, do nothing.
    ObjectPtr<WebKitURISchemeRequest> request = std::move(request_);
    finish(request.get(), reply);
  }

 private:
  ObjectPtr<WebKitURISchemeRequest> request_;
};

// The argument body, at most MAX_COMMAND_BODY bytes.
Result<std::string> read_body(WebKitURISchemeRequest* request) {
  // A request without a stream reads as an empty body, which serve_call treats as no arguments.
  g_autoptr(GInputStream) body = webkit_uri_scheme_request_get_http_body(request);
  if (body == nullptr) return std::string();
  std::string text;
  char buffer[16384];
  while (true) {
    g_autoptr(GError) error = nullptr;
    gssize n = g_input_stream_read(body, buffer, sizeof buffer, nullptr, &error);
    if (n < 0) return Error{std::string("cannot read the arguments: ") + error->message};
    if (n == 0) return text;
    // Checked before appending, so the text never exceeds the limit. Exactly MAX_COMMAND_BODY
    // bytes is still accepted.
    if (text.size() + static_cast<std::size_t>(n) > MAX_COMMAND_BODY)
      return Error{"the arguments are larger than " + std::to_string(MAX_COMMAND_BODY) + " bytes"};
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

struct Bridge {
  AppHandle app;
  const WindowRegistry& windows;
};

void dispatch(CommandCall call, const ReplyFn& reply) {
  if (call.plugin == OPENER_PLUGIN_NAME)
    run_opener_command(call, reply);
  else if (call.plugin == "app" || call.plugin == "window")
    run_core_command(call, reply);
  else
    reply(not_available(call));
}

void serve_call(WebKitURISchemeRequest* request, const Bridge& bridge) {
  const AppHandle& app = bridge.app;
  // ReplyFn is a std::function and must be copyable. Every copy shares this one PendingReply, and
  // the request is answered when the last copy is destroyed if no one has answered before.
  auto pending = std::make_shared<PendingReply>(request);
  ReplyFn reply = [pending](CommandReply answer) { pending->send(answer); };

  auto address = parse_command_address(webkit_uri_scheme_request_get_uri(request));
  // Every early exit goes through reply, so the request is always finished.
  if (!address) return reply(CommandReply::error(400, address.error().message));
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (method == nullptr || std::strcmp(method, "POST") != 0)
    return reply(CommandReply::error(
        405, std::string("host commands are called with POST, not ") + (method ? method : "GET")));

  // Identity, as the engine reports it: the calling frame's origin, the
  // calling page's top-level document (as the web process saw it when the
  // call was made; the view's address is already the next page's while a
  // navigation is on its way), and the view.
  std::optional<std::string_view> origin;
  // Without an Origin header the caller is not local and its URL is "null".
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request))
    if (const char* value = soup_message_headers_get_one(headers, "Origin")) origin = value;
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  // Empty when the frame gate left no stamp, which makes the page unknown.
  std::string page_url = calling_top_document(request).value_or("");
  auto calling_window = bridge.windows.find(view);
  // Empty for a view that is not one of our windows, such as a popup.
  std::string window(calling_window ? calling_window->label() : "");
  std::string url = caller_url(origin, page_url);
  CallerIdentity caller{is_local_call(origin, page_url), url, window, window};

  std::string key = command_key(address.value().plugin, address.value().command);
  const auto& authority = app.state().context.authority;
  // Without an authority, every command is refused.
  if (!authority) return reply(CommandReply::error(403, "Command " + key + " not allowed by ACL"));
  auto scope = authorize(*authority, key, caller);
  if (!scope) return reply(CommandReply::error(403, scope.error().message));

  auto body = read_body(request);
  if (!body) return reply(CommandReply::error(413, body.error().message));
  nlohmann::json args = nlohmann::json::object();
  if (!body.value().empty()) {
    // Invalid JSON gives a discarded value instead of an exception.
    args = nlohmann::json::parse(body.value(), nullptr, /*allow_exceptions=*/false);
    if (args.is_discarded())
      return reply(CommandReply::error(400, "the arguments of " + key + " are not valid JSON"));
    // "[1,2]" is refused. An empty body stays an empty object.
    if (!args.is_object())
      return reply(CommandReply::error(400, "the arguments of " + key + " must be a JSON object"));
  }

  dispatch(
      CommandCall{app, key, std::move(address.value().plugin), std::move(address.value().command),
                  std::move(args), window, std::move(scope).value(), bridge.windows},
      reply);
}

// A command that fails with an exception is a fatal error, as anywhere else.
void handle_call(WebKitURISchemeRequest* request, gpointer bridge) {
  // serve_call answers through reply before returning or hands reply to a command, so the request
  // is not left to this function.
  run_guarded([&] { serve_call(request, *static_cast<const Bridge*>(bridge)); });
}

}  // namespace

void register_command_bridge(WebKitWebContext* context, const AppHandle& app,
                             const WindowRegistry& windows) {
  // Lives as long as the process, as the context does.
  auto* bridge = new Bridge{app, windows};
  // No destroy function is given, so the bridge is never freed.
  webkit_web_context_register_uri_scheme(context, COMMAND_SCHEME, &handle_call, bridge, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Reachable by fetch from any page, https ones included, with a readable
  // answer; whether a call may run is decided per call.
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, COMMAND_SCHEME);
  // Marked secure so that fetches from https pages are not blocked as mixed content.
  webkit_security_manager_register_uri_scheme_as_secure(security, COMMAND_SCHEME);
}

void add_plugin_scripts(WebKitWebView* view, const AppHandle& app) {
  // The script runs in every frame at document start, and only when the opener plugin is
  // configured with link interception.
  if (auto opener = find_opener_plugin(app.state()); opener && opener->intercept_links) {
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
    g_autoptr(WebKitUserScript) script =
        webkit_user_script_new(link_click_script().c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
  }
}

Result<CommandAddress> parse_command_address(std::string_view uri) {
  Error malformed{"not a command address: " + std::string(uri)};
  auto url = parse_url(uri);
  if (!url) return malformed;
  const Url& u = url.value();
  if (u.scheme() != COMMAND_SCHEME || !u.has_host() || u.host_with_port() != COMMAND_HOST ||
      !u.username().empty() || !u.password().empty() || !u.search().empty() || !u.hash().empty())
    return malformed;
  std::string_view path = u.pathname();
  if (!path.starts_with('/')) return malformed;
  path.remove_prefix(1);
  auto slash = path.find('/');
  if (slash == std::string_view::npos) return malformed;
  std::string_view plugin = path.substr(0, slash), command = path.substr(slash + 1);
  if (!is_word(plugin, true) || !is_word(command, false)) return malformed;
  return CommandAddress{std::string(plugin), std::string(command)};
}

bool is_local_call(std::optional<std::string_view> origin_header, std::string_view page_url) {
  // Both the frame's Origin and the top-level page must be local. A local iframe under a remote
  // page is not a local call.
  if (!origin_header || *origin_header != LOCAL_ASSET_ORIGIN.view()) return false;
  auto page_origin = origin_of(page_url);
  return page_origin && *page_origin == LOCAL_ASSET_ORIGIN.view();
}

std::string caller_url(std::optional<std::string_view> origin_header, std::string_view page_url) {
  if (!origin_header) return "null";
  auto page_origin = origin_of(page_url);
  if (page_origin && *page_origin == *origin_header) return std::string(page_url);
  return std::string(*origin_header);
}

CommandReply not_available(const CommandCall& call) {
  return CommandReply::error(501, "command " + call.key + " is not available in this window shell");
}

CommandReply bad_arguments(const CommandCall& call, std::string_view what) {
  return CommandReply::error(400, "invalid arguments for " + call.key + ": " + std::string(what));
}

}  // namespace ws::gtk
