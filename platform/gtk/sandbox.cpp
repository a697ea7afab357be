#include "platform/gtk/sandbox.h"

#include <gio/gio.h>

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

}  // namespace

SandboxTrial::SandboxTrial() {
  if (!g_file_test(DBUS_PROXY, G_FILE_TEST_IS_EXECUTABLE)) {
    failure_ = std::string(DBUS_PROXY) + " cannot run";
    return;
  }
  g_autoptr(GError) error = nullptr;
  process_.reset(g_subprocess_newv(PROBE,
                                   static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_SILENCE |
                                                                 G_SUBPROCESS_FLAGS_STDERR_PIPE),
                                   &error));
  if (!process_) failure_ = error->message;
}

bool SandboxTrial::enable_sandbox(WebKitWebContext* context) {
  std::string failure = failure_;
  if (process_) {
    g_autofree char* errors = nullptr;
    g_autoptr(GError) error = nullptr;
    if (!g_subprocess_communicate_utf8(process_.get(), nullptr, nullptr, nullptr, &errors, &error))
      failure = error->message;
    else if (!g_subprocess_get_successful(process_.get()))
      failure = first_line(errors != nullptr ? errors : "", "bwrap failed");
  }
  if (!failure.empty()) {
    print_error_line("web pages run without their sandbox, which cannot start here: " + failure +
                     "\n");
    return false;
  }
  webkit_web_context_set_sandbox_enabled(context, TRUE);
  return true;
}

}  // namespace ws::gtk
