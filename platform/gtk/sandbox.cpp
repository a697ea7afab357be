#include "platform/gtk/sandbox.h"

#include <glib.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/core/runtime.h"

namespace ws::gtk {
namespace {

// What the engine runs, from the paths built into it: bubblewrap, which
// gives its web processes UTS, PID and network namespaces and its D-Bus
// proxy an IPC namespace, each with /dev, /proc and a /tmp of their own (and
// a user namespace too, for a user without privileges). Without either
// program the engine aborts.
constexpr char BWRAP[] = "/usr/bin/bwrap";
constexpr char DBUS_PROXY[] = "/usr/bin/xdg-dbus-proxy";

// A trial run that asks for the same namespaces and mounts.
// clang-format off
constexpr const char* PROBE[] = {
    BWRAP, "--unshare-uts", "--unshare-pid", "--unshare-net", "--unshare-ipc",
    "--ro-bind", "/", "/", "--dev", "/dev", "--proc", "/proc", "--tmpfs", "/tmp",
    "--", "/bin/true", nullptr};
// clang-format on

// The first line of `text`, or `fallback` when it has none.
std::string first_line(std::string_view text, std::string_view fallback) {
  std::string_view line = text.substr(0, text.find('\n'));
  return std::string(line.empty() ? fallback : line);
}

// Why bubblewrap cannot start here the way the engine starts it, or none
// when it can.
std::optional<std::string> sandbox_failure() {
  if (!g_file_test(DBUS_PROXY, G_FILE_TEST_IS_EXECUTABLE))
    return std::string(DBUS_PROXY) + " cannot run";
  g_autofree char* errors = nullptr;
  int status = 0;
  g_autoptr(GError) error = nullptr;
  if (!g_spawn_sync(nullptr, const_cast<char**>(PROBE), nullptr, G_SPAWN_STDOUT_TO_DEV_NULL,
                    nullptr, nullptr, nullptr, &errors, &status, &error))
    return error->message;
  if (!g_spawn_check_wait_status(status, &error))
    return first_line(errors != nullptr ? errors : "", error->message);
  return std::nullopt;
}

}  // namespace

bool enable_sandbox(WebKitWebContext* context) {
  if (auto failure = sandbox_failure()) {
    print_error_line("web pages run without their sandbox, which cannot start here: " + *failure +
                     "\n");
    return false;
  }
  webkit_web_context_set_sandbox_enabled(context, TRUE);
  return true;
}

}  // namespace ws::gtk
