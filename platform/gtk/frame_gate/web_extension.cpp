// The frame gate's web-process extension: loaded by the engine into every web
// process of the application (the gate names the folder), it holds each
// main-frame request until the UI process has decided on it, and stamps the
// calls of the command bridge with the calling page's top-level document.
//
// Whatever fails here fails closed: without a connection to the gate no page
// is announced (so the UI process refuses every navigation of its windows)
// and every main-frame request is refused.
#include <webkit2/webkit-web-extension.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/glib/glib_ownership.h"
#include "platform/gtk/frame_gate/protocol.h"
#include "platform/gtk/frame_gate/request_rules.h"

namespace ws::gtk::frame_gate {
namespace {

constexpr char TOP_DOCUMENT_KEY[] = "ws-frame-gate-top-document";

// The connection to the gate, for the life of the web process.
struct Gate {
  ObjectPtr<GDBusConnection> connection;
  std::string token;
  std::string command_scheme;
  std::string stamp_secret;
};

Gate& gate() {
  static Gate instance;
  return instance;
}

// Calls `method` of the gate and gives its answer; none when there is no
// gate or it did not answer in time.
GVariant* call_gate(const char* method, GVariant* arguments, const GVariantType* answer_type) {
  g_autoptr(GVariant) owned_arguments = g_variant_ref_sink(arguments);
  if (gate().connection == nullptr) return nullptr;
  return g_dbus_connection_call_sync(gate().connection.get(), nullptr, OBJECT_PATH, INTERFACE,
                                     method, owned_arguments, answer_type, G_DBUS_CALL_FLAGS_NONE,
                                     CALL_TIMEOUT_MS, nullptr, nullptr);
}

bool gate_lets_through(WebKitWebPage* page, const char* uri) {
  // The engine gives addresses in ASCII; anything else cannot be asked about.
  if (!g_utf8_validate(uri, -1, nullptr)) return false;
  g_autoptr(GVariant) answer =
      call_gate("DecideNavigation",
                g_variant_new("(sts)", gate().token.c_str(), webkit_web_page_get_id(page), uri),
                G_VARIANT_TYPE("(b)"));
  if (answer == nullptr) return false;
  gboolean proceed = FALSE;
  g_variant_get(answer, "(b)", &proceed);
  return proceed;
}

std::optional<std::string_view> header(WebKitURIRequest* request, const char* name) {
  SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
  const char* value = headers != nullptr ? soup_message_headers_get_one(headers, name) : nullptr;
  if (value == nullptr) return std::nullopt;
  return value;
}

bool is_command_call(const char* uri) {
  const std::string& scheme = gate().command_scheme;
  return !scheme.empty() && std::strncmp(uri, scheme.c_str(), scheme.size()) == 0 &&
         uri[scheme.size()] == ':';
}

// The headers the request will be sent with. The engine hands them out for
// http(s) addresses only, though it sends what they hold for any address: for
// another address they are taken while the request names an http one for a
// moment. A text that webkit_uri_request_get_uri gave before is gone after.
SoupMessageHeaders* request_headers(WebKitURIRequest* request) {
  if (SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request)) return headers;
  std::string uri = webkit_uri_request_get_uri(request);
  webkit_uri_request_set_uri(request, "http://localhost/");
  SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
  webkit_uri_request_set_uri(request, uri.c_str());
  return headers;
}

// Names the top-level document of `page` on its command call, in place of
// whatever the page put in that header itself. Should the headers not be
// had, the call goes as the page made it, and nothing the page wrote passes
// for a stamp of ours: it does not know the secret.
void stamp_command_call(WebKitWebPage* page, WebKitURIRequest* request) {
  SoupMessageHeaders* headers = request_headers(request);
  if (headers == nullptr) return;
  const auto* top =
      static_cast<const std::string*>(g_object_get_data(G_OBJECT(page), TOP_DOCUMENT_KEY));
  soup_message_headers_replace(
      headers, TOP_DOCUMENT_HEADER,
      stamp_top_document(gate().stamp_secret, top != nullptr ? *top : "").c_str());
}

gboolean on_send_request(WebKitWebPage* page, WebKitURIRequest* request, WebKitURIResponse*,
                         gpointer) {
  const char* uri = webkit_uri_request_get_uri(request);
  if (uri == nullptr) return FALSE;
  if (is_main_frame_request(header(request, "Sec-Fetch-Dest")) && !gate_lets_through(page, uri)) {
    webkit_uri_request_set_uri(request, REFUSED_URL.c_str());
    return FALSE;
  }
  if (is_command_call(uri)) stamp_command_call(page, request);
  return FALSE;
}

// A document has replaced the main frame's: from now on the page's calls
// come from it, even while the main frame is already loading the next one.
void on_window_object_cleared(WebKitScriptWorld*, WebKitWebPage* page, WebKitFrame* frame,
                              gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  const char* uri = webkit_frame_get_uri(frame);
  attach_owned(G_OBJECT(page), TOP_DOCUMENT_KEY,
               std::make_unique<std::string>(uri != nullptr ? uri : ""));
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "send-request", G_CALLBACK(&on_send_request), nullptr);
  // Answered before the page's first navigation is asked about, so the UI
  // process knows by then that this page's requests are held.
  g_autoptr(GVariant) answer = call_gate(
      "RegisterPage", g_variant_new("(st)", gate().token.c_str(), webkit_web_page_get_id(page)),
      G_VARIANT_TYPE_UNIT);
}

void connect_to_gate(const GVariant* data) {
  auto* init = const_cast<GVariant*>(data);
  if (init == nullptr || !g_variant_is_of_type(init, G_VARIANT_TYPE(INIT_DATA_TYPE))) return;
  const char *address = nullptr, *token = nullptr, *command_scheme = nullptr,
             *stamp_secret = nullptr;
  g_variant_get(init, "(&s&s&s&s)", &address, &token, &command_scheme, &stamp_secret);
  ObjectPtr<GDBusConnection> connection(g_dbus_connection_new_for_address_sync(
      address, G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT, nullptr, nullptr, nullptr));
  if (connection == nullptr) return;
  gate() = Gate{std::move(connection), token, command_scheme, stamp_secret};
}

}  // namespace
}  // namespace ws::gtk::frame_gate

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(
    WebKitWebExtension* extension, const GVariant* data) {
  using namespace ws::gtk::frame_gate;
  connect_to_gate(data);
  g_signal_connect(extension, "page-created", G_CALLBACK(&on_page_created), nullptr);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(&on_window_object_cleared), nullptr);
}
