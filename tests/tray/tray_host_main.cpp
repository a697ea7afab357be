// tray-host: a tray host on a given bus, driven by commands on standard input.
//
//   tray-host [--address BUS_ADDRESS] [--no-host]
//
// Without --address it uses DBUS_SESSION_BUS_ADDRESS. It owns the watcher,
// prints {"ready":true,...} and then answers each command line with one JSON
// line ("ok" true or false, "error" on failure):
//   layout                 the item's menu        -> {"ok":true,"layout":{...}}
//   props                  the item's properties  -> {"ok":true,"props":{...}}
//   activate X Y           left click at X,Y
//   context X Y            ContextMenu at X,Y
//   click <label or id>    clicks a menu entry    -> {"ok":true,"id":N}
//   wait-registered [MS]   waits for an item      -> {"ok":true,"items":[...]}
// End of input ends the program.
#include <gio/gunixinputstream.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>

#include "tests/tray/tray_host.h"

namespace {

using nlohmann::json;
using ws::test::TrayHost;

json failure(const std::string& message) { return json{{"ok", false}, {"error", message}}; }

json run_command(TrayHost& host, const std::string& line) {
  std::istringstream in(line);
  std::string command;
  in >> command;
  if (command == "layout") {
    auto layout = host.layout();
    if (!layout) return failure(layout.error().message);
    return json{{"ok", true}, {"layout", layout.value()}};
  }
  if (command == "props") {
    auto props = host.props();
    if (!props) return failure(props.error().message);
    return json{{"ok", true}, {"props", props.value()}};
  }
  if (command == "activate" || command == "context") {
    int x = 0, y = 0;
    if (!(in >> x >> y)) return failure("usage: " + command + " X Y");
    ws::Status sent = command == "activate" ? host.activate(x, y) : host.context_menu(x, y);
    if (!sent) return failure(sent.error().message);
    return json{{"ok", true}};
  }
  if (command == "click") {
    std::string target;
    std::getline(in >> std::ws, target);
    if (target.empty()) return failure("usage: click <label or id>");
    auto clicked = host.click(target);
    if (!clicked) return failure(clicked.error().message);
    return json{{"ok", true}, {"id", clicked.value()}};
  }
  if (command == "wait-registered") {
    int timeout_ms = 5000;
    in >> timeout_ms;
    if (!host.wait_registered(timeout_ms)) return failure("no item registered");
    return json{{"ok", true}, {"items", host.registered_items()}};
  }
  return failure("unknown command: " + command);
}

// What the line reader needs; main() owns all of it.
struct Session {
  TrayHost* host;
  GDataInputStream* input;
  GMainLoop* loop;
};

void read_next(Session* session);

void on_line(GObject* source, GAsyncResult* result, gpointer data) {
  auto* session = static_cast<Session*>(data);
  gsize length = 0;
  g_autofree gchar* line = g_data_input_stream_read_line_finish_utf8(G_DATA_INPUT_STREAM(source),
                                                                     result, &length, nullptr);
  if (line == nullptr) {  // end of input, or unreadable input
    g_main_loop_quit(session->loop);
    return;
  }
  std::string text(line, length);
  if (!text.empty() && text.back() == '\r') text.pop_back();
  if (text.find_first_not_of(" \t") != std::string::npos) {
    std::cout << run_command(*session->host, text).dump() << std::endl;
  }
  read_next(session);
}

void read_next(Session* session) {
  g_data_input_stream_read_line_async(session->input, G_PRIORITY_DEFAULT, nullptr, &on_line,
                                      session);
}

}  // namespace

int main(int argc, char** argv) {
  std::string address;
  bool host_registered = true;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--address" && i + 1 < argc) {
      address = argv[++i];
    } else if (arg == "--no-host") {
      host_registered = false;
    } else {
      std::cerr << "usage: tray-host [--address BUS_ADDRESS] [--no-host]\n";
      return 2;
    }
  }
  if (address.empty()) {
    const char* env = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (env != nullptr) address = env;
  }
  if (address.empty()) {
    std::cout << failure("no bus address").dump() << std::endl;
    return 1;
  }

  auto connection = ws::test::connect_to_bus(address);
  if (!connection) {
    std::cout << failure("cannot connect: " + connection.error().message).dump() << std::endl;
    return 1;
  }
  auto host = TrayHost::create(connection.value().get(), host_registered);
  if (!host || !host->wait_owned()) {
    std::cout << failure("cannot own org.kde.StatusNotifierWatcher").dump() << std::endl;
    return 1;
  }
  std::cout << json{{"ready", true}, {"address", address}}.dump() << std::endl;

  // Given up in reverse: the loop and the input first, then the host, then the connection.
  g_autoptr(GInputStream) stdin_stream = g_unix_input_stream_new(0, FALSE);
  g_autoptr(GDataInputStream) input = g_data_input_stream_new(stdin_stream);
  g_autoptr(GMainLoop) loop = g_main_loop_new(nullptr, FALSE);
  Session session{host.get(), input, loop};
  read_next(&session);
  g_main_loop_run(loop);
  return 0;
}
