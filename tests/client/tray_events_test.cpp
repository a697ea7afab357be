// Tray commands, tray clicks and the close rule, through the real hooks and
// the in-process test backend.
#include "src/lib/tray_events.h"

#include <gtest/gtest.h>

#include "src/lib/constants.h"
#include "src/lib/setup.h"
#include "src/lib/startup.h"
#include "tests/support/in_process_backend.h"

namespace {

using in_process_backend::control;

// Each test starts with the shell set up through the client's builder and an empty log, so a log
// holds only what one command does.
class TrayEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    control().reset();
    app = in_process_backend::make_test_app(client::make_app_builder());
    ASSERT_TRUE(client::setup_shell(app));
    control().log.clear();
  }
  // Clears the log, delivers the menu choice and returns the backend calls it caused, in order.
  std::vector<std::string> choose(const std::string& id) {
    control().log.clear();
    in_process_backend::choose_tray_item(app, id);
    return control().log;
  }
  ws::AppHandle app;
};

using Log = std::vector<std::string>;
// The calls that bring the main window to the front, in the order the handler makes them.
const Log FRONT = {"unminimize main", "show main", "focus main"};

Log concat(Log a, const Log& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Every command but download_center and quit looks up "main" first; an unknown id stops after that
// lookup, so case, a trailing blank or a spelling of the same length all miss.
TEST_F(TrayEvents, MenuCommands) {
  const std::string console = client::CONSOLE_URL;
  struct Case {
    std::string id;
    Log log;
  } cases[] = {
      {"show", concat({"find_window main"}, FRONT)},
      {"home", concat(concat({"find_window main"}, FRONT), {"navigate main " + console})},
      {"reload", {"find_window main", "eval main window.location.reload()"}},
      {"check_update",
       concat(concat({"find_window main"}, FRONT),
              {"navigate main shell://shell.localhost/index.html?action=check_update"})},
      {"download_center", {"open " + std::string(client::DOWNLOAD_CENTER_URL)}},
      // Exact ids only: other case, trailing blank, same length as a command.
      {"Show", {"find_window main"}},
      {"show ", {"find_window main"}},
      {"download_centre", {"find_window main"}},
      {"QUIT", {"find_window main"}},
      {"", {"find_window main"}},
  };
  for (const auto& c : cases) EXPECT_EQ(choose(c.id), c.log) << c.id;
  // None of the commands left the main window without an address.
  EXPECT_EQ(control().windows.at("main")->current_url.has_value(), true);
}

TEST_F(TrayEvents, QuitAsksTheEventLoopForZero) {
  EXPECT_EQ(choose("quit"), Log{"exit_app 0"});
  EXPECT_EQ(control().exit_code, 0);
}

// With no windows the lookup finds nothing and the window commands stop there; download_center and
// quit act without a window.
TEST_F(TrayEvents, WithoutAMainWindowOnlyDownloadCentreAndQuitAct) {
  control().windows.clear();
  for (const char* id : {"show", "home", "reload", "check_update"})
    EXPECT_EQ(choose(id), Log{"find_window main"}) << id;
  EXPECT_EQ(choose("download_center").size(), 1u);
  EXPECT_EQ(choose("quit"), Log{"exit_app 0"});
}

// unminimize and show fail yet still appear in the log, followed by focus and navigate: each
// window call's error is dropped and the rest still run.
TEST_F(TrayEvents, WindowErrorsAreDroppedAndTheRestStillRuns) {
  control().failing = {"unminimize_window", "show_window"};
  EXPECT_EQ(choose("home"), concat(concat({"find_window main"}, FRONT),
                                   {"navigate main " + std::string(client::CONSOLE_URL)}));
}

// reload only evaluates in the page, unlike the commands that use FRONT, so a window hidden by
// closing stays hidden.
TEST_F(TrayEvents, ReloadLeavesAHiddenWindowHidden) {
  ASSERT_TRUE(in_process_backend::request_close(app, "main"));
  choose("reload");
  EXPECT_FALSE(control().windows.at("main")->visible);
}

// Everything from the first "?" on is replaced by "?action=check_update"; a "#" before it is kept,
// and an empty start yields the bare page name.
TEST(UpdateCheckTarget, CutsAtTheFirstQuestionMark) {
  struct Case {
    std::string start_url, target;
  } cases[] = {
      {"shell://shell.localhost/index.html",
       "shell://shell.localhost/index.html?action=check_update"},
      {"shell://shell.localhost/index.html?a=1?b=2",
       "shell://shell.localhost/index.html?action=check_update"},
      {"shell://shell.localhost/index.html#x?y",
       "shell://shell.localhost/index.html#x?action=check_update"},
      {"", "index.html?action=check_update"},
  };
  for (const auto& c : cases) EXPECT_EQ(client::update_check_target(c.start_url), c.target);
}

// Only a released left click acts; a press, a double click, other buttons and enter, move or leave
// events do nothing, not even the window lookup.
TEST_F(TrayEvents, OnlyALeftClickReleasedBringsTheWindowBack) {
  using K = ws::PointerKind;
  using B = ws::MouseButton;
  using S = ws::ButtonState;
  struct Case {
    K kind;
    B button;
    S state;
    bool acts;
  } cases[] = {
      {K::Click, B::Left, S::Up, true},        {K::Click, B::Left, S::Down, false},
      {K::DoubleClick, B::Left, S::Up, false}, {K::Click, B::Right, S::Up, false},
      {K::Click, B::Middle, S::Up, false},     {K::Enter, B::Left, S::Up, false},
      {K::Move, B::Left, S::Up, false},        {K::Leave, B::Left, S::Up, false},
  };
  for (const auto& c : cases) {
    control().log.clear();
    in_process_backend::tray_pointer(
        app, ws::TrayPointerEvent{c.kind, c.button, c.state, {}, {}, "zuv-tray"});
    EXPECT_EQ(control().log, c.acts ? concat({"find_window main"}, FRONT) : Log{});
  }
}

// Closing "main" is vetoed and hides it; a left click then unminimizes, shows and focuses it, so a
// hidden and minimized window comes back usable.
TEST_F(TrayEvents, CloseHidesTheMainWindowAndTheTrayBringsItBack) {
  EXPECT_TRUE(in_process_backend::request_close(app, "main"));
  auto window = control().windows.at("main");
  EXPECT_FALSE(window->visible);
  window->minimized = true;
  in_process_backend::tray_pointer(
      app,
      {ws::PointerKind::Click, ws::MouseButton::Left, ws::ButtonState::Up, {}, {}, "zuv-tray"});
  EXPECT_TRUE(window->visible);
  EXPECT_FALSE(window->minimized);
  EXPECT_TRUE(window->focused);
}

// The close rule holds only for the label "main": "mainx" shares its prefix yet closes, and the
// backend drops it.
TEST_F(TrayEvents, CloseOfAnotherWindowIsNotVetoed) {
  ws::WindowOptions options = ws::new_window_options(app, "mainx", "index.html");
  ASSERT_TRUE(ws::create_window(std::move(options)));
  EXPECT_FALSE(in_process_backend::request_close(app, "mainx"));
  EXPECT_EQ(control().windows.count("mainx"), 0u);
}

}  // namespace
