// The fixture's teardown: when a test ends, nothing that the test application
// started still runs (the web engine's processes would write into the folder
// being removed), and the desktop leaves no socket behind in /tmp.
#include "tests/gtk/desktop_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/gtk/test_app_fixture.h"

namespace ws::test {
namespace {

class DesktopFixtureTest : public TestAppFixture {
 protected:
  std::vector<pid_t> running_children_of(pid_t parent) {
    std::vector<pid_t> found;
    for (const auto& process : processes())
      if (process.parent == parent && process.runs()) found.push_back(process.pid);
    return found;
  }

  std::vector<pid_t> still_running(const std::vector<pid_t>& pids) {
    std::vector<pid_t> found;
    for (const auto& process : processes())
      if (process.runs() && std::find(pids.begin(), pids.end(), process.pid) != pids.end())
        found.push_back(process.pid);
    return found;
  }
};

TEST_F(DesktopFixtureTest, EndingTheAppEndsEveryProcessItStarted) {
  for (bool ends_by_itself : {false, true}) {
    SCOPED_TRACE(ends_by_itself ? "the app exits by itself" : "the app is killed");
    start_ready();
    // The network and the web process at least.
    const auto started = running_children_of(app->pid());
    ASSERT_GE(started.size(), 2u);
    if (ends_by_itself) {
      app->send("exit 0");
      EXPECT_EQ(app->wait_exit(), std::optional<int>(0));
    }
    app->terminate();
    EXPECT_EQ(still_running(started), std::vector<pid_t>{});
  }
}

// A desktop points DISPLAY at its own X server; the tests after this one need
// the one before it back.
struct DisplayKept {
  DisplayKept() {
    if (const char* display = std::getenv("DISPLAY")) value = display;
  }
  ~DisplayKept() {
    if (value)
      setenv("DISPLAY", value->c_str(), 1);
    else
      unsetenv("DISPLAY");
  }
  std::optional<std::string> value;
};

TEST(DesktopTeardownTest, LeavesNoSocketBehind) {
  DisplayKept kept;
  std::string x_socket, bus_socket;
  {
    Desktop desktop;
    x_socket = std::string("/tmp/.X11-unix/X") + (std::getenv("DISPLAY") + 1);
    const std::string& address = desktop.bus_address();
    const auto path = address.find("path=");
    ASSERT_NE(path, std::string::npos) << address;
    bus_socket = address.substr(path + 5, address.find(',', path) - path - 5);
    EXPECT_TRUE(std::filesystem::exists(x_socket)) << x_socket;
    EXPECT_TRUE(std::filesystem::exists(bus_socket)) << bus_socket;
  }
  EXPECT_FALSE(std::filesystem::exists(x_socket)) << x_socket;
  EXPECT_FALSE(std::filesystem::exists(bus_socket)) << bus_socket;
}

}  // namespace
}  // namespace ws::test
