// What the GTK backend's tests run against: an X server of their own (Xvfb)
// with a real window manager (openbox), a private session bus, and the test
// application as a child process that is driven by lines on its standard
// input and answers with lines on its standard output.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <csignal>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/tray/tray_host.h"

struct _XDisplay;

namespace ws::test {

using XWindow = unsigned long;  // an X window id, as Xlib's Window

// A fresh folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& text, bool executable = false);

// A process as /proc shows it.
struct ProcessInfo {
  pid_t pid;
  char state;  // 'Z' for a zombie: it has ended, and only its parent's wait is due
  pid_t parent;
  pid_t group;
  std::string name;  // the executable's file name, cut to 15 bytes
  bool runs() const { return state != 'Z' && state != 'X'; }
};
std::vector<ProcessInfo> processes();

// A child process with its standard input and output connected to us and
// its standard error written to a file. It leads a process group of its own,
// which every process it starts joins (the web engine's among them), so that
// ending it ends them all before their files are removed. It is killed when
// the thread that started it ends, as after an interrupt or a crash.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
        const std::string& stderr_path);
  ~Child();
  pid_t pid() const { return pid_; }
  void send(const std::string& line);
  // Waits for the first line containing `text` that no earlier wait took
  // (threads of the child may print in either order); gives it, or none when
  // the time is up or the child ended.
  std::optional<std::string> wait_line(const std::string& text, int timeout_ms = 30000);
  // How many lines so far contain `text`, without waiting.
  int count(const std::string& text);
  // Waits for the child to end; gives its exit code (128 + signal when killed).
  std::optional<int> wait_exit(int timeout_ms = 30000);
  bool running();
  // Sends `signal` to the child's group, SIGKILL to what is left of it after
  // a while, and returns when no process of the group runs any more.
  void terminate(int signal = SIGKILL);
  const std::vector<std::string>& lines() const { return lines_; }

 private:
  void pump(int wait_ms);

  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  std::string partial_;
  std::vector<std::string> lines_;
  std::vector<bool> consumed_;
  std::optional<int> exit_code_;
  bool reaped_ = false;
};

// Queries and requests on the X server, as a user or a panel would see it.
class XDisplay {
 public:
  XDisplay();
  ~XDisplay();
  _XDisplay* get() const { return display_; }

  // Client windows of `pid` whose _NET_WM_NAME is `title`, mapped or not (a
  // window just closed may be there a while yet).
  std::vector<XWindow> find_windows(pid_t pid, const std::string& title);
  std::size_t count_windows(pid_t pid, const std::string& title);
  std::optional<XWindow> find_window(pid_t pid, const std::string& title);
  std::string net_wm_name(XWindow window);
  bool viewable(XWindow window);
  bool iconic(XWindow window);  // WM_STATE says Iconic
  struct Rect {
    int x, y, width, height;
  };
  Rect geometry(XWindow window);  // inner size, position on the root window
  std::pair<int, int> min_size(XWindow window);
  std::vector<unsigned long> cardinals(XWindow window, const char* property);
  XWindow active_window();
  // The window `window` is a dialog of (WM_TRANSIENT_FOR), if any.
  std::optional<XWindow> transient_for(XWindow window);
  // A viewable window of `pid` that is a dialog of `parent`.
  std::optional<XWindow> find_dialog_of(pid_t pid, XWindow parent);
  // Asks the window manager to close the window, as its close button does.
  void request_close(XWindow window);
  void request_resize(XWindow window, int width, int height);
  void iconify(XWindow window);
  // Windows of `pid` that are mapped and bypass the window manager (menus).
  int mapped_popups(pid_t pid);

 private:
  _XDisplay* display_ = nullptr;
};

// Polls `done` every few milliseconds while the default main context runs.
bool eventually(const std::function<bool()>& done, int timeout_ms = 15000);

// The window manager and the bus of one test process.
class Desktop {
 public:
  static Desktop& get();
  const std::string& bus_address() const { return bus_address_; }
  XDisplay& x() { return *x_; }
  Desktop();
  ~Desktop();

 private:
  TempDir dir_;
  std::unique_ptr<Child> xvfb_;
  std::unique_ptr<Child> bus_;
  std::string bus_address_;
  std::unique_ptr<Child> window_manager_;
  std::unique_ptr<XDisplay> x_;
};

// The environment of a test application on `desktop`: its bus, and XDG
// folders of its own inside `home` (the run-time folder made, as a session
// makes it).
std::map<std::string, std::string> test_app_environment(const Desktop& desktop,
                                                        const TempDir& home);

// A loopback HTTP server answering every GET with `body` of `content_type`,
// with or without Access-Control-Allow-Origin: *, and with `headers` ("Name:
// value" each).
class LoopbackServer {
 public:
  LoopbackServer(std::string body, bool allow_any_origin,
                 const std::string& content_type = "text/plain",
                 const std::vector<std::string>& headers = {});
  ~LoopbackServer();
  int port() const { return port_; }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  int socket_ = -1;
  int port_ = 0;
  std::unique_ptr<std::thread> thread_;
  std::atomic<bool> stop_{false};
};

}  // namespace ws::test
