// The fixture of the suites that drive the test application
// (backend_test_app.cpp, at TEST_APP) on the desktop fixture: starting it,
// waiting for its page, asking it things, and finding its main window.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tests/gtk/desktop_fixture.h"

namespace ws::test {

inline const std::string TITLE = "Orvane服务端";

class TestAppFixture : public ::testing::Test {
 protected:
  void TearDown() override {
    if (!HasFailure() || !app) return;
    std::string seen;
    for (const auto& line : app->lines()) seen += "  " + line + "\n";
    std::printf("application output:\n%s", seen.c_str());
  }

  void start(std::vector<std::string> flags = {}, std::map<std::string, std::string> env = {}) {
    std::vector<std::string> argv{TEST_APP};
    argv.insert(argv.end(), flags.begin(), flags.end());
    auto full = test_app_environment(desktop, home);
    for (auto& [name, value] : env) full[name] = value;
    app = std::make_unique<Child>(argv, full, home.file("app.err"));
  }

  // Starts the app and waits until its page has loaded.
  void start_ready(std::vector<std::string> flags = {},
                   std::map<std::string, std::string> env = {}) {
    start(std::move(flags), std::move(env));
    ASSERT_TRUE(app->wait_line("ready main")) << stderr_text();
    wait_page("/index.html");
  }

  void wait_page(const std::string& path_and_query) {
    ASSERT_TRUE(app->wait_line("asset /report/ready/" + path_and_query + " rgb(1, 2, 3)", 60000))
        << "page " << path_and_query << " did not report; " << stderr_text();
  }

  std::string ask(const std::string& command, const std::string& answer_prefix) {
    app->send(command);
    auto line = app->wait_line(answer_prefix);
    return line ? *line : std::string("(no answer to ") + command + ")";
  }

  XWindow main_window() {
    std::optional<XWindow> window;
    eventually([&] { return (window = x().find_window(app->pid(), TITLE)).has_value(); });
    if (!window) ADD_FAILURE() << "no window titled " << TITLE;
    return window.value_or(0);
  }

  // A panel on the suite's bus that shows tray icons.
  std::unique_ptr<TrayHost> tray_host() {
    auto connection = connect_to_bus(desktop.bus_address());
    if (!connection) throw std::runtime_error(connection.error().message);
    host_connection_ = std::move(connection).value();
    return TrayHost::create(host_connection_.get());
  }

  std::string stderr_text() { return read_file(home.file("app.err")); }
  XDisplay& x() { return desktop.x(); }

  Desktop& desktop = Desktop::get();
  TempDir home;
  ConnectionPtr host_connection_;
  std::unique_ptr<Child> app;
};

}  // namespace ws::test
