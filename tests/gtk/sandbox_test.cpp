// The web processes' sandbox and the frame gate's channel into it, on the
// test application: the web process has namespaces of its own and does not
// see the home folder, the gate reaches it there (or without a sandbox where
// none can start), and its socket goes with the application.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "tests/gtk/test_app_fixture.h"

namespace ws::test {
namespace {

namespace fs = std::filesystem;

std::string proc(pid_t pid, const std::string& entry) {
  return "/proc/" + std::to_string(pid) + "/" + entry;
}

std::string namespace_of(pid_t pid, const char* kind) {
  std::error_code error;
  return fs::read_symlink(proc(pid, std::string("ns/") + kind), error).string();
}

// Whether `path` exists as process `pid` sees the file system.
bool seen_by(pid_t pid, const std::string& path) {
  std::error_code error;
  return fs::exists(proc(pid, "root") + path, error);
}

// The running web processes among the descendants of `ancestor`.
std::vector<pid_t> web_processes(pid_t ancestor) {
  const auto all = processes();
  std::set<pid_t> family{ancestor};
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& process : all)
      if (process.runs() && family.contains(process.parent))
        grew = family.insert(process.pid).second || grew;
  }
  std::vector<pid_t> found;
  for (pid_t pid : family)  // the kernel keeps 15 bytes of the name
    if (read_file(proc(pid, "comm")) == "WebKitWebProces\n") found.push_back(pid);
  return found;
}

// The gate's folders in `base`.
std::vector<std::string> gate_folders(const std::string& base) {
  std::vector<std::string> found;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(base, error))
    if (entry.path().filename().string().starts_with("ws-frame-gate-"))
      found.push_back(entry.path().string());
  return found;
}

std::vector<std::string> lines_with(const std::string& text, const std::string& part) {
  std::vector<std::string> found;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (line.find(part) != std::string::npos) found.push_back(line);
    start = end + 1;
  }
  return found;
}

class SandboxTest : public TestAppFixture {
 protected:
  // The web processes run in namespaces of their own (`sandboxed`) or in the
  // application's; a file of the home folder is out of their sight, or not.
  void expect_web_processes(bool sandboxed, const std::string& home_file) {
    const auto web = web_processes(app->pid());
    ASSERT_FALSE(web.empty());
    ASSERT_TRUE(seen_by(app->pid(), home_file));
    const auto gate = gate_folders(home.file("run"));
    ASSERT_EQ(gate.size(), 1u);
    for (pid_t pid : web) {
      SCOPED_TRACE("web process " + std::to_string(pid));
      for (const char* kind : {"mnt", "net", "pid"}) {
        SCOPED_TRACE(kind);
        ASSERT_NE(namespace_of(pid, kind), "");
        EXPECT_EQ(namespace_of(pid, kind) != namespace_of(app->pid(), kind), sandboxed);
      }
      EXPECT_EQ(seen_by(pid, home_file), !sandboxed);
      // What the gate's channel needs is there all the same.
      EXPECT_TRUE(seen_by(pid, gate[0] + "/socket"));
    }
  }
};

TEST_F(SandboxTest, WebProcessHasNamespacesOfItsOwnAndNoHomeFolder) {
  write_file(home.file("secret.txt"), "not for pages");
  // The page loads only once the extension has announced it over the gate's
  // channel, from inside the sandbox.
  start_ready({}, {{"HOME", home.path()}});
  expect_web_processes(true, home.file("secret.txt"));
  ask("eval location.href = '/deny/page.html'", "eval");
  ASSERT_TRUE(app->wait_line("nav shell://shell.localhost/deny/page.html deny main"));
  EXPECT_EQ(lines_with(stderr_text(), "sandbox"), std::vector<std::string>{});
}

// Where the sandbox cannot start (bubblewrap fails or is missing, or the
// engine's D-Bus proxy is), the application runs its web processes without
// it, says so once, and the gate still guards their main frames.
TEST_F(SandboxTest, WhereTheSandboxCannotStartThePagesRunWithoutItAndSayItOnce) {
  if (geteuid() != 0) GTEST_SKIP() << "replacing a program takes a mount namespace (root)";
  write_file(home.file("failing-bwrap"),
             "#!/bin/sh\necho 'bwrap: No permissions to create new namespace' >&2\nexit 1\n", true);
  write_file(home.file("secret.txt"), "not for pages");
  struct Case {
    std::string name;
    std::string program;      // which of the engine's programs is replaced
    std::string replacement;  // by what
    std::string reason;       // what the line names
  } cases[] = {
      {"bwrap fails", "/usr/bin/bwrap", home.file("failing-bwrap"),
       "No permissions to create new namespace"},
      {"bwrap is no program", "/usr/bin/bwrap", "/dev/null", "/usr/bin/bwrap"},
      {"the D-Bus proxy is no program", "/usr/bin/xdg-dbus-proxy", "/dev/null",
       "/usr/bin/xdg-dbus-proxy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto env = test_app_environment(desktop, home);
    env["HOME"] = home.path();
    app = std::make_unique<Child>(
        std::vector<std::string>{"unshare", "--mount", "--", "/bin/sh", "-c",
                                 "mount --bind \"$0\" \"$1\" && exec \"$2\"", c.replacement,
                                 c.program, TEST_APP},
        env, home.file("app.err"));
    ASSERT_TRUE(app->wait_line("ready main")) << stderr_text();
    wait_page("/index.html");
    expect_web_processes(false, home.file("secret.txt"));
    ask("eval location.href = '/deny/page.html'", "eval");
    ASSERT_TRUE(app->wait_line("nav shell://shell.localhost/deny/page.html deny main"));
    // Shown after the refusal, had it let the page through.
    ask("eval location.href = '/other.html'", "eval");
    wait_page("/other.html");
    EXPECT_EQ(app->count("asset /report/ready//deny"), 0) << "the refused page was shown";
    const auto said = lines_with(stderr_text(), "sandbox");
    ASSERT_EQ(said.size(), 1u) << stderr_text();
    EXPECT_NE(said[0].find(c.reason), std::string::npos) << said[0];
    app->terminate(SIGTERM);  // which removes the gate's folder
  }
}

// The gate's socket lies in a fresh folder that only the user may enter, in
// the run-time folder (or the temp folder where there is none), and goes
// with the application however it ends, but for SIGKILL.
TEST_F(SandboxTest, TheGateSocketGoesWithTheApplication) {
  struct Case {
    std::string name;
    std::map<std::string, std::string> env;
    std::string base;  // where the gate's folder is
    std::function<void()> end;
    int exit_code;
  };
  auto signal_case = [&](const char* name, int signal_number) {
    return Case{
        name, {}, home.file("run"), [this, signal_number] { kill(app->pid(), signal_number); }, 0};
  };
  Case cases[] = {
      {"exit", {}, home.file("run"), [this] { app->send("exit 3"); }, 3},
      signal_case("SIGTERM", SIGTERM),
      signal_case("SIGINT", SIGINT),
      signal_case("SIGHUP", SIGHUP),
      {"a fatal error",
       {},
       home.file("run"),
       [this] {
         ask("throw-in navigation", "throw-in");
         ask("eval location.href = '/other.html'", "eval");
       },
       101},
      {"no run-time folder",
       {{"XDG_RUNTIME_DIR", ""}, {"TMPDIR", home.file("tmp")}},
       home.file("tmp"),
       [this] { app->send("exit 0"); },
       0},
  };
  fs::create_directories(home.file("tmp"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start_ready({}, c.env);
    const auto folders = gate_folders(c.base);
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_EQ(fs::status(folders[0]).permissions(), fs::perms::owner_all);
    EXPECT_EQ(fs::status(folders[0] + "/socket").type(), fs::file_type::socket);
    c.end();
    EXPECT_EQ(app->wait_exit(), std::optional<int>(c.exit_code)) << stderr_text();
    EXPECT_EQ(gate_folders(c.base), std::vector<std::string>{});
    app->terminate();
  }
}

}  // namespace
}  // namespace ws::test
