/*
 * Answers the two commands of the opener plugin. open_url checks its arguments and the opener's
 * URL scope, then hands the address, and the optional program, to the system handler.
 * reveal_item_in_dir checks local paths, turns them into file URIs, and asks the session bus's
 * file manager to show them. That path is asynchronous: a heap Reveal is released into g_bus_get,
 * taken back in on_bus, released again into the D-Bus call and taken back in on_items_shown. No
 * bus, or no answer from the file manager, falls back to open_parent_folders.
 */
#include "platform/gtk/opener_commands.h"

#include <gio/gio.h>

#include <filesystem>
#include <set>
#include <vector>

#include "platform/acl/opener_scope.h"
#include "platform/core/runtime.h"

namespace ws::gtk {
namespace {

void open_url(const CommandCall& call, const ReplyFn& reply) {
  auto url = call.args.find("url");
  if (url == call.args.end() || !url->is_string())
    return reply(bad_arguments(call, "\"url\" must be a text"));
  std::string address = url->get<std::string>();
  // What is checked must be what is opened, and the system's calls end a
  // text at its first NUL.
  if (address.find('\0') != std::string::npos)
    return reply(bad_arguments(call, "\"url\" contains a NUL character"));
  std::optional<std::string> program;
  // A null "with" counts as absent, so the default handler is used.
  if (auto with = call.args.find("with"); with != call.args.end() && !with->is_null()) {
    if (!with->is_string()) return reply(bad_arguments(call, "\"with\" must be a text"));
    program = with->get<std::string>();
  }
  // The scope sees exactly the address and program that are opened next, and the refusal names
  // both.
  if (!opener_url_allowed(call.scope, address, program)) {
    std::string refusal = "the opener's scope does not allow opening \"" + address + "\"";
    if (program) refusal += " with \"" + *program + "\"";
    return reply(CommandReply::error(403, refusal));
  }
  auto opened = open_with_system_handler(get_opener(call.app), address, program);
  // A failure of the system handler becomes a 500 carrying its message.
  reply(opened ? CommandReply::ok() : CommandReply::error(500, opened.error().message));
}

// A reveal in flight: the file manager's answer decides whether the parent
// folders are opened instead.
struct Reveal {
  AppHandle app;
  std::vector<std::string> paths;
  std::vector<std::string> uris;
  ReplyFn reply;
};

// Opens each distinct parent folder with the default handler.
void open_parent_folders(std::unique_ptr<Reveal> reveal) {
  // Holds folders already opened, so "/a/x" and "/a/y" both give "/a" and it opens once.
  std::set<std::string> done;
  for (const auto& path : reveal->paths) {
    std::filesystem::path p(path);
    while (p.has_relative_path() && !p.has_filename()) p = p.parent_path();  // "/a/b/" is "/a/b"
    // For "/a/b/" the loop leaves "/a/b", so this gives "/a", the folder holding b, not b itself.
    std::string folder = p.parent_path().string();
    if (!done.insert(folder).second) continue;
    g_autoptr(GError) error = nullptr;
    g_autofree gchar* uri = g_filename_to_uri(folder.c_str(), nullptr, &error);
    // The first folder that cannot be named or opened ends the loop with an error; folders opened
    // before it stay open.
    if (uri == nullptr)
      return reveal->reply(CommandReply::error(
          500, std::string("cannot name the folder of \"") + path + "\": " + error->message));
    auto opened = open_with_system_handler(get_opener(reveal->app), uri, std::nullopt);
    if (!opened) return reveal->reply(CommandReply::error(500, opened.error().message));
  }
  reveal->reply(CommandReply::ok());
}

void on_items_shown(GObject* bus, GAsyncResult* result, gpointer data) {
  run_guarded([&] {
    // Takes back the Reveal released in on_bus, so it is freed when this callback ends unless
    // handed on.
    std::unique_ptr<Reveal> reveal(static_cast<Reveal*>(data));
    g_autoptr(GError) error = nullptr;
    g_autoptr(GVariant) answer =
        g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
    // Any answer to ShowItems counts as success; its content is not read.
    if (answer != nullptr) return reveal->reply(CommandReply::ok());
    // No file manager on the bus (or it failed): show the folders instead.
    open_parent_folders(std::move(reveal));
  });
}

void on_bus(GObject*, GAsyncResult* result, gpointer data) {
  run_guarded([&] {
    std::unique_ptr<Reveal> reveal(static_cast<Reveal*>(data));
    // The error is dropped: without a session bus the parent folders are opened instead.
    g_autoptr(GDBusConnection) bus = g_bus_get_finish(result, nullptr);
    if (bus == nullptr) return open_parent_folders(std::move(reveal));
    g_auto(GVariantBuilder) uris = G_VARIANT_BUILDER_INIT(G_VARIANT_TYPE("as"));
    // ShowItems takes the URIs as an "as" array and an empty string as its second argument; the
    // call waits up to 10000 ms.
    for (const auto& uri : reveal->uris) g_variant_builder_add(&uris, "s", uri.c_str());
    // The call takes the floating arguments; its answer goes to on_items_shown.
    g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                           "org.freedesktop.FileManager1", "ShowItems",
                           g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE,
                           10000, nullptr, &on_items_shown, reveal.release());
  });
}

void reveal_item_in_dir(const CommandCall& call, const ReplyFn& reply) {
  // The reply is copied into the Reveal because it is used after this function returns.
  auto reveal = std::make_unique<Reveal>(Reveal{call.app, {}, {}, reply});
  // "paths" wins over "path": if it is present, a non-list or an empty list is refused even when
  // "path" is also given.
  if (auto paths = call.args.find("paths"); paths != call.args.end()) {
    if (!paths->is_array() || paths->empty())
      return reply(bad_arguments(call, "\"paths\" must be a list of texts"));
    for (const auto& path : *paths) {
      if (!path.is_string()) return reply(bad_arguments(call, "\"paths\" must be a list of texts"));
      reveal->paths.push_back(path.get<std::string>());
    }
  } else if (auto path = call.args.find("path"); path != call.args.end() && path->is_string()) {
    reveal->paths.push_back(path->get<std::string>());
  } else {
    return reply(bad_arguments(call, "give \"paths\", a list of texts, or \"path\", a text"));
  }
  // Every path is checked before anything is shown; on the first bad one the reply goes out and
  // the unique_ptr frees the Reveal.
  for (const auto& path : reveal->paths) {
    if (path.find('\0') != std::string::npos || !g_path_is_absolute(path.c_str()))
      return reply(bad_arguments(call, "\"" + path + "\" is not an absolute path"));
    std::error_code failed;
    // An error while checking counts as not existing and gives a 404.
    if (!std::filesystem::exists(path, failed))
      return reply(CommandReply::error(404, "no such file or folder: \"" + path + "\""));
    g_autoptr(GError) error = nullptr;
    g_autofree gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
    if (uri == nullptr) return reply(bad_arguments(call, "\"" + path + "\": " + error->message));
    reveal->uris.emplace_back(uri);
  }
  // Ownership passes to on_bus, which takes it back.
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, &on_bus, reveal.release());
}

}  // namespace

// Refuses every command while the app has no opener plugin, then dispatches by name; unknown names
// also get not_available.
void run_opener_command(const CommandCall& call, const ReplyFn& reply) {
  // open_path, and anything else, is not offered even when a grant admits it.
  if (!find_opener_plugin(call.app.state())) return reply(not_available(call));
  if (call.command == "open_url") return open_url(call, reply);
  if (call.command == "reveal_item_in_dir") return reveal_item_in_dir(call, reply);
  reply(not_available(call));
}

}  // namespace ws::gtk
