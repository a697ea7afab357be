#include "platform/gtk/frame_gate/frame_gate.h"

#include <glib/gstdio.h>
#include <sys/random.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/core/runtime.h"
#include "platform/glib/glib_ownership.h"
#include "platform/gtk/frame_gate/protocol.h"
#include "platform/gtk/frame_gate/request_rules.h"
#include "platform/gtk/scheme_response.h"

namespace ws::gtk {
namespace {

using namespace frame_gate;

// One web process's extension, connected to the gate.
struct Peer {
  ObjectPtr<GDBusConnection> connection;
  guint registration = 0;
  std::set<guint64> pages;
};

struct Gate {
  // The server's socket lies alone in a folder of its own, which goes with it.
  std::string folder;
  ObjectPtr<GDBusServer> server;
  GLibPtr<GDBusNodeInfo, g_dbus_node_info_unref> interface_info;
  std::string token;
  // Carried by the stamps of command calls only; never the D-Bus token, so
  // that whatever reads a call learns nothing that drives the gate.
  std::string stamp_secret;
  std::vector<std::unique_ptr<Peer>> peers;
  std::map<guint64, MainFrameGuard> guards;  // by page id
};

// Lives as long as the process, as the web context does.
Gate& gate() {
  static Gate* instance = new Gate;
  return *instance;
}

// 128 bits from the kernel's generator, in hex; empty when it fails.
std::string random_token() {
  unsigned char bytes[16];
  if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) return {};
  std::string token;
  for (unsigned char byte : bytes) {
    constexpr char DIGITS[] = "0123456789abcdef";
    token += DIGITS[byte >> 4];
    token += DIGITS[byte & 15];
  }
  return token;
}

// The build places the extension at WS_WEB_EXTENSIONS_FROM_BIN from the
// folder of the executable (bin/); the executable is found through the
// kernel, not through the working folder or the command line.
std::string extension_directory() {
  g_autofree char* executable = g_file_read_link("/proc/self/exe", nullptr);
  if (executable == nullptr) return {};
  g_autofree char* bin = g_path_get_dirname(executable);
  g_autofree char* folder = g_build_filename(bin, WS_WEB_EXTENSIONS_FROM_BIN, nullptr);
  g_autofree char* canonical = g_canonicalize_filename(folder, nullptr);
  return canonical;
}

bool decide(guint64 page, const char* uri) {
  auto guard = gate().guards.find(page);
  // Not a page of our windows (a popup the new-window hook allowed): no
  // hook of ours applies to it.
  if (guard == gate().guards.end()) return true;
  return guard->second(uri);
}

void on_method_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
                    GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  run_guarded([&] {
    auto* peer = static_cast<Peer*>(data);
    const char* token = nullptr;
    g_variant_get_child(parameters, 0, "&s", &token);
    if (gate().token.empty() || token == nullptr || gate().token != token)
      return g_dbus_method_invocation_return_error_literal(
          invocation, G_DBUS_ERROR, G_DBUS_ERROR_ACCESS_DENIED, "not the gate's");
    guint64 page = 0;
    g_variant_get_child(parameters, 1, "t", &page);
    if (std::strcmp(method, "RegisterPage") == 0) {
      peer->pages.insert(page);
      return g_dbus_method_invocation_return_value(invocation, nullptr);
    }
    const char* uri = nullptr;
    g_variant_get_child(parameters, 2, "&s", &uri);
    bool proceed = decide(page, uri);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", proceed));
  });
}

constexpr GDBusInterfaceVTable VTABLE{&on_method_call, nullptr, nullptr, {}};

void on_peer_closed(GDBusConnection* connection, gboolean, GError*, gpointer) {
  run_guarded([&] {
    auto& peers = gate().peers;
    auto found = std::find_if(peers.begin(), peers.end(), [&](const auto& peer) {
      return peer->connection.get() == connection;
    });
    if (found == peers.end()) return;
    g_dbus_connection_unregister_object(connection, (*found)->registration);
    g_signal_handlers_disconnect_by_func(connection, reinterpret_cast<gpointer>(&on_peer_closed),
                                         nullptr);
    peers.erase(found);
  });
}

gboolean on_new_connection(GDBusServer*, GDBusConnection* connection, gpointer) {
  gboolean taken = FALSE;  // refused: the connection closes
  run_guarded([&] {
    auto peer = std::make_unique<Peer>();
    peer->connection = share_object(connection);
    peer->registration = g_dbus_connection_register_object(connection, OBJECT_PATH,
                                                           gate().interface_info->interfaces[0],
                                                           &VTABLE, peer.get(), nullptr, nullptr);
    if (peer->registration == 0) return;
    g_signal_connect(connection, "closed", G_CALLBACK(&on_peer_closed), nullptr);
    gate().peers.push_back(std::move(peer));
    taken = TRUE;
  });
  return taken;
}

// Where a refused main-frame request ends: a cancellation, which leaves the
// page as it was and shows no error page.
void refuse(WebKitURISchemeRequest* request, gpointer) {
  run_guarded([&] { cancel_scheme_request(request, "the navigation was refused"); });
}

// A fresh folder that only our user may enter, in the user's run-time
// folder, or in the temp folder where there is none; empty when it cannot
// be made.
std::string make_private_folder() {
  const char* runtime = g_getenv("XDG_RUNTIME_DIR");
  std::string base =
      runtime != nullptr && g_path_is_absolute(runtime) && g_file_test(runtime, G_FILE_TEST_IS_DIR)
          ? runtime
          : g_get_tmp_dir();
  std::string folder = base + "/ws-frame-gate-XXXXXX";
  if (g_mkdtemp_full(folder.data(), 0700) == nullptr) return {};
  return folder;
}

// Starts the gate's server; gives its address, or none.
std::string listen(Gate& g) {
  g.token = random_token();
  if (g.token.empty()) return {};
  g.interface_info.reset(g_dbus_node_info_new_for_xml(INTERFACE_XML, nullptr));
  if (!g.interface_info) return {};
  // A socket in the file system: the sandboxed web processes have a network
  // namespace of their own, which abstract sockets belong to. Only processes
  // of our user get into its folder and past authentication, and only those
  // given the token are answered.
  g.folder = make_private_folder();
  if (g.folder.empty()) return {};
  g_autofree char* socket = g_build_filename(g.folder.c_str(), "socket", nullptr);
  g_autofree char* path = g_dbus_address_escape_value(socket);
  std::string address = std::string("unix:path=") + path;
  g_autofree char* guid = g_dbus_generate_guid();
  g.server.reset(g_dbus_server_new_sync(address.c_str(),
                                        G_DBUS_SERVER_FLAGS_AUTHENTICATION_REQUIRE_SAME_USER, guid,
                                        nullptr, nullptr, nullptr));
  if (!g.server) return {};
  g_signal_connect(g.server.get(), "new-connection", G_CALLBACK(&on_new_connection), nullptr);
  g_dbus_server_start(g.server.get());
  return g_dbus_server_get_client_address(g.server.get());
}

void on_view_destroyed(GtkWidget* view, gpointer) {
  run_guarded([&] { gate().guards.erase(webkit_web_view_get_page_id(WEBKIT_WEB_VIEW(view))); });
}

}  // namespace

void install_frame_gate(WebKitWebContext* context, std::string_view command_scheme) {
  webkit_web_context_register_uri_scheme(context, REFUSED_SCHEME, &refuse, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(context), REFUSED_SCHEME);
  std::string address = listen(gate());
  std::string folder = extension_directory();
  gate().stamp_secret = random_token();
  if (address.empty() || folder.empty() || gate().stamp_secret.empty()) return;
  // The engine mounts the extensions' folder in the sandbox by itself; the
  // socket's folder it is told about.
  webkit_web_context_add_path_to_sandbox(context, gate().folder.c_str(), TRUE);
  webkit_web_context_set_web_extensions_directory(context, folder.c_str());
  webkit_web_context_set_web_extensions_initialization_user_data(
      context, g_variant_new(INIT_DATA_TYPE, address.c_str(), gate().token.c_str(),
                             std::string(command_scheme).c_str(), gate().stamp_secret.c_str()));
}

void close_frame_gate() {
  Gate& g = gate();
  // Stopping removes the socket.
  if (g.server) g_dbus_server_stop(g.server.get());
  if (!g.folder.empty()) g_rmdir(g.folder.c_str());
  g.folder.clear();
}

void guard_main_frame(WebKitWebView* view, MainFrameGuard guard) {
  check_main_frame_loads(view, guard);
  gate().guards[webkit_web_view_get_page_id(view)] = std::move(guard);
  g_signal_connect(view, "destroy", G_CALLBACK(&on_view_destroyed), nullptr);
}

bool main_frame_guarded(WebKitWebView* view) {
  guint64 page = webkit_web_view_get_page_id(view);
  return std::any_of(gate().peers.begin(), gate().peers.end(),
                     [&](const auto& peer) { return peer->pages.contains(page); });
}

std::optional<std::string> calling_top_document(WebKitURISchemeRequest* request) {
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  // Every value the header has, joined: more than one is no stamp of ours.
  const char* stamp =
      headers != nullptr ? soup_message_headers_get_list(headers, TOP_DOCUMENT_HEADER) : nullptr;
  if (stamp == nullptr) return std::nullopt;
  return read_top_document_stamp(std::string_view(stamp), gate().stamp_secret);
}

}  // namespace ws::gtk
