/*
 * Sets up a private desktop for the GTK tests: its own Xvfb server, a D-Bus session bus and an
 * openbox window manager, each run as a Child. Desktop::get builds them once per test process and
 * ends them at exit. A Child runs a program as the leader of its own process group, with the
 * parent's environment plus overrides, pipes on its standard input and output, and standard error
 * in a file. Tests write commands with send and wait for answers with wait_line, and pumping the
 * output also runs the default GLib main context. XDisplay reads and drives windows on that server
 * through Xlib, and LoopbackServer answers every HTTP request with one fixed reply.
 */
#include "tests/gtk/desktop_fixture.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace ws::test {
namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds until the deadline, clamped to 0 once it has passed, so 0 means time is up and the
// value can go straight to poll.
int remaining_ms(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

// ---------------------------------------------------------------- files

TempDir::TempDir() {
  // mkdtemp replaces the trailing XXXXXX in place, which is why the string's own buffer is passed.
  std::string pattern = (std::filesystem::temp_directory_path() / "gtk-backend-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // Removal errors are swallowed, as a destructor must not throw.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

// Reads the whole file as bytes; a file that cannot be opened gives an empty string.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Creates missing parent folders first; executable adds owner read, write and execute to the
// existing bits.
void write_file(const std::string& path, const std::string& text, bool executable) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
  if (executable)
    std::filesystem::permissions(path, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add);
}

// ---------------------------------------------------------------- child

std::vector<ProcessInfo> processes() {
  std::vector<ProcessInfo> found;
  std::error_code error;
  // A /proc that cannot be read sets error and yields an empty list.
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    // Only all-digit entries are processes.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // pid (comm) state ppid pgrp ...; comm may hold spaces and parentheses.
    const std::string stat = read_file(entry.path().string() + "/stat");
    const auto comm_start = stat.find('(');
    // Using the last ')' keeps a comm holding ')' whole: "12 (a) b) S 1 12" gives comm "a) b",
    // state S, parent 1, group 12.
    const auto comm_end = stat.rfind(')');
    if (comm_start == std::string::npos || comm_end == std::string::npos)
      continue;  // ended meanwhile
    ProcessInfo process{std::stoi(name), 0, 0, 0,
                        stat.substr(comm_start + 1, comm_end - comm_start - 1)};
    // An entry whose state, parent and group cannot all be read is dropped.
    if (std::sscanf(stat.c_str() + comm_end + 1, " %c %d %d", &process.state, &process.parent,
                    &process.group) == 3)
      found.push_back(process);
  }
  return found;
}

namespace {

// Runs in the child between fork and exec: async-signal-safe calls only.
void lead_own_group(gpointer parent) {
  // Makes the child its own group leader, so terminate can signal the whole tree through -pid, and
  // asks for SIGKILL when the parent dies.
  setpgid(0, 0);
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // The parent may have ended before the request took effect.
  if (getppid() != static_cast<pid_t>(GPOINTER_TO_INT(parent))) _exit(127);
}

// True while any member of the group satisfies runs().
bool group_runs(pid_t group) {
  for (const auto& process : processes())
    if (process.group == group && process.runs()) return true;
  return false;
}

// Polls every 10 ms until no member of the group runs, or the timeout passes.
bool wait_group_ended(pid_t group, int timeout_ms) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (group_runs(group)) {
    if (remaining_ms(deadline) == 0) return false;
    usleep(10000);
  }
  return true;
}

}  // namespace

Child::Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
             const std::string& stderr_path) {
  // Starts from the test process's environment, so a DISPLAY set earlier with setenv is inherited,
  // then lets env override names; the map keeps one entry per name.
  std::map<std::string, std::string> merged;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    auto eq = entry.find('=');
    if (eq != std::string::npos) merged[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [name, value] : env) merged[name] = value;
  std::vector<std::string> env_text;
  for (const auto& [name, value] : merged) env_text.push_back(name + "=" + value);
  // These pointers point into env_text and argv, which outlive the spawn call; the nullptr ends
  // each list as exec requires.
  std::vector<const char*> envp, args;
  for (const auto& e : env_text) envp.push_back(e.c_str());
  envp.push_back(nullptr);
  for (const auto& a : argv) args.push_back(a.c_str());
  args.push_back(nullptr);

  // Truncated on every start. O_CLOEXEC keeps it out of other children; it reaches this one only
  // as the standard error handed to the spawn call.
  int error_file = open(stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (error_file < 0) throw std::runtime_error("cannot open " + stderr_path);
  g_autoptr(GError) error = nullptr;
  // The pipes come back close-on-exec, so no other child holds their ends.
  bool spawned = g_spawn_async_with_pipes_and_fds(
      nullptr, args.data(), envp.data(),
      static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), &lead_own_group,
      GINT_TO_POINTER(getpid()), -1, -1, error_file, nullptr, nullptr, 0, &pid_, &in_, &out_,
      nullptr, &error);
  // Closed whether or not the spawn succeeded, since the child's standard error is its own
  // descriptor.
  close(error_file);
  if (!spawned) throw std::runtime_error("cannot start " + argv[0] + ": " + error->message);
}

Child::~Child() {
  // Ends and reaps the group before the pipe ends are closed.
  terminate();
  if (in_ >= 0) close(in_);
  if (out_ >= 0) close(out_);
}

void Child::send(const std::string& line) {
  std::string text = line + "\n";
  // With SIGPIPE ignored, writing to a child that has exited fails instead of killing the test
  // process; the result is ignored, so such a line is lost.
  signal(SIGPIPE, SIG_IGN);
  ssize_t ignored = write(in_, text.data(), text.size());
  (void)ignored;
}

// Reads at most one 4096-byte chunk per call; complete lines go to lines_ and an unterminated tail
// waits in partial_ for its newline.
void Child::pump(int wait_ms) {
  pollfd p{out_, POLLIN, 0};
  if (poll(&p, 1, wait_ms) > 0) {
    char buffer[4096];
    ssize_t n = read(out_, buffer, sizeof buffer);
    if (n > 0) {
      partial_.append(buffer, static_cast<std::size_t>(n));
      std::size_t end;
      while ((end = partial_.find('\n')) != std::string::npos) {
        lines_.push_back(partial_.substr(0, end));
        partial_.erase(0, end + 1);
      }
    }
  }
  // The tray host of the suite lives on this thread's main context.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

// Returns the first not yet consumed line containing text and marks it, so each line answers one
// wait; an empty text matches any line. Waits in steps of at most 20 ms; once the deadline passes
// or the child has ended, it pumps once more so output written just before the end is still seen.
std::optional<std::string> Child::wait_line(const std::string& text, int timeout_ms) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  auto take = [&]() -> std::optional<std::string> {
    // consumed_ grows along with lines_, new entries false.
    consumed_.resize(lines_.size(), false);
    for (std::size_t i = 0; i < lines_.size(); ++i) {
      if (!consumed_[i] && lines_[i].find(text) != std::string::npos) {
        consumed_[i] = true;
        return lines_[i];
      }
    }
    return std::nullopt;
  };
  while (true) {
    if (auto line = take()) return line;
    if (remaining_ms(deadline) == 0 || !running()) {
      pump(0);
      return take();
    }
    pump(std::min(20, remaining_ms(deadline)));
  }
}

// Counts every line containing text, consumed or not.
int Child::count(const std::string& text) {
  pump(0);
  int found = 0;
  for (const auto& line : lines_)
    if (line.find(text) != std::string::npos) ++found;
  return found;
}

bool Child::running() {
  // Once known, the exit code is kept and the child counts as ended.
  if (exit_code_) return false;
  // Looked at, not reaped: while the leader is unreaped its id, which is the
  // group's, cannot pass to a stranger whom terminate() would then signal.
  siginfo_t info{};
  // While the child still runs, WNOHANG leaves si_pid at 0, so it counts as running; a waitid
  // failure also counts as running.
  if (waitid(P_PID, pid_, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != pid_)
    return true;
  // A normal exit(3) gives 3; death by SIGKILL (9) gives 137.
  exit_code_ = info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status;
  return false;
}

// Returns nullopt on timeout with the child still running; pumping meanwhile keeps its output pipe
// drained.
std::optional<int> Child::wait_exit(int timeout_ms) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (running()) {
    if (remaining_ms(deadline) == 0) return std::nullopt;
    pump(20);
  }
  return exit_code_;
}

// Signals the whole group, waits up to 5 s for it to end, escalates to SIGKILL for another 5 s,
// then reaps the leader; reaped_ makes later calls, such as the destructor's, do nothing.
void Child::terminate(int signal) {
  if (pid_ <= 0 || reaped_) return;
  // The rest of the group may outlive a leader that ended by itself: the web
  // engine's processes still write into the application's folders then.
  kill(-pid_, signal);
  bool ended = wait_group_ended(pid_, 5000);
  if (!ended && signal != SIGKILL) {
    kill(-pid_, SIGKILL);
    ended = wait_group_ended(pid_, 5000);
  }
  if (!ended) std::fprintf(stderr, "processes of group %d outlived SIGKILL\n", pid_);
  int status = 0;
  // Reaped only after the group has ended or SIGKILL has been waited on, so the group id cannot
  // pass to another process while it is being signalled.
  waitpid(pid_, &status, 0);
  reaped_ = true;
  // An exit code seen by running() before the signal takes precedence over the status from the
  // reap.
  if (!exit_code_) exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// ---------------------------------------------------------------- X

XDisplay::XDisplay() {
  // XOpenDisplay(nullptr) uses DISPLAY, which Desktop sets from Xvfb's output before creating
  // this.
  display_ = XOpenDisplay(nullptr);
  if (display_ == nullptr) throw std::runtime_error("cannot open the X display");
  // Windows come and go while we look at them; a vanished one is no error.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
}

XDisplay::~XDisplay() { XCloseDisplay(display_); }

namespace {

// Reads up to 1 << 20 32-bit units and returns the raw client-side bytes. Format-32 items arrive
// as C longs, so a unit is sizeof(long), e.g. 8 bytes on 64-bit Linux. An absent property or a
// failed read gives an empty vector.
std::vector<unsigned char> property_bytes(Display* d, XWindow w, const char* name, Atom type,
                                          int* format = nullptr, unsigned long* count = nullptr) {
  Atom actual_type;
  int actual_format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned char> out;
  if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 1 << 20, False, type, &actual_type,
                         &actual_format, &items, &after, &data) == Success &&
      data != nullptr) {
    std::size_t unit = actual_format == 32 ? sizeof(long) : actual_format / 8;
    out.assign(data, data + items * unit);
    if (format) *format = actual_format;
    if (count) *count = items;
  }
  if (data) XFree(data);
  return out;
}

// Depth-first, each window before its children; a window that vanishes mid-walk fails XQueryTree,
// and its subtree is skipped.
void collect_windows(Display* d, XWindow w, std::vector<XWindow>& out) {
  out.push_back(w);
  XWindow root, parent, *children = nullptr;
  unsigned int n = 0;
  if (XQueryTree(d, w, &root, &parent, &children, &n) == 0) return;
  for (unsigned int i = 0; i < n; ++i) collect_windows(d, children[i], out);
  if (children) XFree(children);
}

}  // namespace

// Reads the bytes as longs, which fits format-32 properties such as _NET_WM_PID.
std::vector<unsigned long> XDisplay::cardinals(XWindow window, const char* property) {
  unsigned long count = 0;
  auto bytes = property_bytes(display_, window, property, AnyPropertyType, nullptr, &count);
  std::vector<unsigned long> out(count);
  if (count > 0) std::memcpy(out.data(), bytes.data(), count * sizeof(long));
  return out;
}

// The UTF-8 bytes as they stand; empty when unset.
std::string XDisplay::net_wm_name(XWindow window) {
  auto bytes =
      property_bytes(display_, window, "_NET_WM_NAME", XInternAtom(display_, "UTF8_STRING", False));
  return std::string(bytes.begin(), bytes.end());
}

// XSync first, so requests already sent are processed before the tree is walked. A window matches
// when its _NET_WM_PID holds exactly this pid and its _NET_WM_NAME equals title exactly.
std::vector<XWindow> XDisplay::find_windows(pid_t pid, const std::string& title) {
  XSync(display_, False);
  std::vector<XWindow> all, found;
  collect_windows(display_, DefaultRootWindow(display_), all);
  for (XWindow w : all) {
    auto owner = cardinals(w, "_NET_WM_PID");
    if (owner.size() == 1 && static_cast<pid_t>(owner[0]) == pid && net_wm_name(w) == title)
      found.push_back(w);
  }
  return found;
}

std::size_t XDisplay::count_windows(pid_t pid, const std::string& title) {
  return find_windows(pid, title).size();
}

// The first match in tree order.
std::optional<XWindow> XDisplay::find_window(pid_t pid, const std::string& title) {
  auto found = find_windows(pid, title);
  if (found.empty()) return std::nullopt;
  return found.front();
}

bool XDisplay::viewable(XWindow window) {
  XWindowAttributes attributes;
  if (XGetWindowAttributes(display_, window, &attributes) == 0) return false;
  return attributes.map_state == IsViewable;
}

// Iconic when the first WM_STATE item, kept by the window manager, is IconicState.
bool XDisplay::iconic(XWindow window) {
  auto state = cardinals(window, "WM_STATE");
  return !state.empty() && state[0] == IconicState;
}

// The position is the window's origin in root coordinates; the size comes from its attributes.
XDisplay::Rect XDisplay::geometry(XWindow window) {
  XSync(display_, False);
  XWindowAttributes attributes;
  XGetWindowAttributes(display_, window, &attributes);
  int x = 0, y = 0;
  XWindow child;
  XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
  return {x, y, attributes.width, attributes.height};
}

// {0, 0} when the window has no normal hints or they carry no minimum size.
std::pair<int, int> XDisplay::min_size(XWindow window) {
  XSizeHints hints{};
  long supplied = 0;
  if (XGetWMNormalHints(display_, window, &hints, &supplied) == 0 || !(hints.flags & PMinSize))
    return {0, 0};
  return {hints.min_width, hints.min_height};
}

// 0 when the root window has no _NET_ACTIVE_WINDOW.
XWindow XDisplay::active_window() {
  auto active = cardinals(DefaultRootWindow(display_), "_NET_ACTIVE_WINDOW");
  return active.empty() ? 0 : static_cast<XWindow>(active[0]);
}

std::optional<XWindow> XDisplay::transient_for(XWindow window) {
  XWindow parent = 0;
  if (XGetTransientForHint(display_, window, &parent) == 0 || parent == 0) return std::nullopt;
  return parent;
}

// The first viewable window of this pid that is transient for parent, in tree order.
std::optional<XWindow> XDisplay::find_dialog_of(pid_t pid, XWindow parent) {
  XSync(display_, False);
  std::vector<XWindow> all;
  collect_windows(display_, DefaultRootWindow(display_), all);
  for (XWindow w : all) {
    auto owner = cardinals(w, "_NET_WM_PID");
    if (owner.size() == 1 && static_cast<pid_t>(owner[0]) == pid && transient_for(w) == parent &&
        viewable(w))
      return w;
  }
  return std::nullopt;
}

// Sends the EWMH _NET_CLOSE_WINDOW request to the root window with the substructure masks, which
// is how the window manager receives it.
void XDisplay::request_close(XWindow window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display_, "_NET_CLOSE_WINDOW", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = CurrentTime;
  event.xclient.data.l[1] = 2;  // from a pager or taskbar
  XSendEvent(display_, DefaultRootWindow(display_), False,
             SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XFlush(display_);
}

// A plain resize request, which the window manager may adjust.
void XDisplay::request_resize(XWindow window, int width, int height) {
  XResizeWindow(display_, window, static_cast<unsigned>(width), static_cast<unsigned>(height));
  XFlush(display_);
}

void XDisplay::iconify(XWindow window) {
  XIconifyWindow(display_, window, DefaultScreen(display_));
  XFlush(display_);
}

// Only direct children of the root are examined, and windows 10 pixels or less in either dimension
// are not counted; the pid is unused.
int XDisplay::mapped_popups(pid_t) {
  // Override-redirect windows carry no _NET_WM_PID; any mapped one on this
  // private display is ours.
  XSync(display_, False);
  XWindow root, parent, *children = nullptr;
  unsigned int n = 0;
  int count = 0;
  if (XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &n) == 0)
    return 0;
  for (unsigned int i = 0; i < n; ++i) {
    XWindowAttributes a;
    if (XGetWindowAttributes(display_, children[i], &a) && a.override_redirect &&
        a.map_state == IsViewable && a.width > 10 && a.height > 10)
      ++count;
  }
  if (children) XFree(children);
  return count;
}

// Checks done every 20 ms, dispatching pending default main context events between checks so
// GLib-side work moves on.
bool eventually(const std::function<bool()>& done, int timeout_ms) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (remaining_ms(deadline) == 0) return false;
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    usleep(20000);
  }
  return true;
}

// ---------------------------------------------------------------- desktop

Desktop& Desktop::get() {
  // Ended at exit, so no helper outlives the test process.
  static Desktop desktop;
  // The one instance, built on first use.
  return desktop;
}

// A bus that starts no services: nothing (an accessibility bus, say) gets
// activated behind the test's back and outlives it. Its socket lies in
// `socket_dir`, and goes with it.
std::string bus_config(const std::string& socket_dir) {
  // A session bus listening on a Unix socket in socket_dir, with EXTERNAL authentication and a
  // policy that allows every send, eavesdrop and name ownership.
  return R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=)" +
         socket_dir + R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
}

// The order matters: Xvfb first, DISPLAY set from its number, then the X connection, then the bus,
// then openbox, which inherits DISPLAY from this process's environment.
Desktop::Desktop() {
  // An X server of our own; it picks a free display number itself, which
  // parallel test processes need (xvfb-run -a can hand two of them the same).
  xvfb_ = std::make_unique<Child>(std::vector<std::string>{"Xvfb", "-displayfd", "1", "-screen",
                                                           "0", "1920x1080x24", "-nolisten", "tcp"},
                                  std::map<std::string, std::string>{}, dir_.file("xvfb.log"));
  // With -displayfd 1 Xvfb prints its display number on standard output; the empty text takes the
  // first line, so "3" gives DISPLAY ":3".
  auto display = xvfb_->wait_line("", 30000);
  if (!display) throw std::runtime_error("Xvfb did not start: " + read_file(dir_.file("xvfb.log")));
  setenv("DISPLAY", (":" + *display).c_str(), 1);
  x_ = std::make_unique<XDisplay>();
  write_file(dir_.file("bus.conf"), bus_config(dir_.path()));
  bus_ = std::make_unique<Child>(
      std::vector<std::string>{"dbus-daemon", "--config-file=" + dir_.file("bus.conf"), "--nofork",
                               "--print-address=1"},
      std::map<std::string, std::string>{}, dir_.file("bus.log"));
  // --print-address=1 prints the bus address on standard output; the first line containing "unix:"
  // is taken.
  auto address = bus_->wait_line("unix:", 15000);
  if (!address) throw std::runtime_error("dbus-daemon printed no address");
  bus_address_ = *address;
  window_manager_ =
      std::make_unique<Child>(std::vector<std::string>{"openbox", "--sm-disable"},
                              std::map<std::string, std::string>{}, dir_.file("openbox.log"));
  // The window manager counts as running once _NET_SUPPORTING_WM_CHECK appears on the root window.
  bool managed = eventually(
      [&] {
        return !x_->cardinals(DefaultRootWindow(x_->get()), "_NET_SUPPORTING_WM_CHECK").empty();
      },
      15000);
  if (!managed) throw std::runtime_error("the window manager did not start");
}

// Ended in reverse order: the X connection closes before its server, and the window manager and
// bus end before Xvfb.
Desktop::~Desktop() {
  x_.reset();
  window_manager_.reset();
  bus_.reset();
  // Asked, not killed, the X server removes its socket in /tmp/.X11-unix.
  xvfb_->terminate(SIGTERM);
  xvfb_.reset();
}

// Puts the app's XDG folders inside home, so each test's data, configuration, cache and sockets
// stay in its own temporary folder, and points it at the private bus.
std::map<std::string, std::string> test_app_environment(const Desktop& desktop,
                                                        const TempDir& home) {
  // The run-time folder is where the app and its engine put their sockets,
  // which a killed app cannot remove.
  std::filesystem::create_directories(home.file("run"));
  // owner_all replaces the permissions, leaving 0700 on the run-time folder.
  std::filesystem::permissions(home.file("run"), std::filesystem::perms::owner_all);
  return {
      {"DBUS_SESSION_BUS_ADDRESS", desktop.bus_address()},
      {"XDG_DATA_HOME", home.file("data")},
      {"XDG_CONFIG_HOME", home.file("config")},
      {"XDG_CACHE_HOME", home.file("cache")},
      {"XDG_RUNTIME_DIR", home.file("run")},
      {"GDK_BACKEND", "x11"},
      {"NO_AT_BRIDGE", "1"},
      // Xvfb has no GPU: draw in software without GL compositing.
      {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"},
      {"LIBGL_ALWAYS_SOFTWARE", "1"},
  };
}

// ---------------------------------------------------------------- http

LoopbackServer::LoopbackServer(std::string body, bool allow_any_origin,
                               const std::string& content_type,
                               const std::vector<std::string>& headers) {
  // Port 0 lets the kernel choose a free loopback port, read back into port_ by getsockname.
  socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(socket_, 8) != 0)
    throw std::runtime_error("cannot listen on loopback");
  socklen_t length = sizeof address;
  getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  // The reply is built once; every connection receives the same bytes, whatever it asked for.
  std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: " + content_type + "\r\n";
  if (allow_any_origin) reply += "Access-Control-Allow-Origin: *\r\n";
  for (const auto& header : headers) reply += header + "\r\n";
  reply +=
      "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  // The accept loop polls with a 100 ms timeout so stop_ is rechecked that often. Each request is
  // read up to the end of its headers, giving up after 5 s of silence or at end of input; any body
  // is not read.
  thread_ = std::make_unique<std::thread>([this, reply] {
    while (!stop_) {
      pollfd p{socket_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      int client = accept4(socket_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      std::string request;
      char buffer[2048];
      while (request.find("\r\n\r\n") == std::string::npos) {
        pollfd c{client, POLLIN, 0};
        if (poll(&c, 1, 5000) <= 0) break;
        ssize_t n = read(client, buffer, sizeof buffer);
        if (n <= 0) break;
        request.append(buffer, static_cast<std::size_t>(n));
      }
      ssize_t ignored = write(client, reply.data(), reply.size());
      (void)ignored;
      close(client);
    }
  });
}

LoopbackServer::~LoopbackServer() {
  // The thread sees stop_ within one 100 ms poll; it is joined before the socket is closed, so it
  // never polls a closed descriptor.
  stop_ = true;
  thread_->join();
  close(socket_);
}

}  // namespace ws::test
