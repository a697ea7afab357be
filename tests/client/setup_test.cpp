// The set-up hook against the in-process test backend: the window, menu and
// tray it leaves behind, and what each failure leaves.
#include "src/lib/setup.h"

#include <gtest/gtest.h>

#include "src/lib/constants.h"
#include "tests/support/in_process_backend.h"

namespace {

using in_process_backend::control;

// Each test starts from a reset backend and an app made with no builder argument, and calls
// setup_shell itself.
class Setup : public ::testing::Test {
 protected:
  void SetUp() override {
    control().reset();
    app = in_process_backend::make_test_app();
  }
  ws::AppHandle app;
};

TEST_F(Setup, OpensTheMainWindowOnTheShellPage) {
  ASSERT_TRUE(client::setup_shell(app));
  ASSERT_EQ(control().windows.size(), 1u);
  // Windows are kept by label; at() throws when "main" is missing, which fails the test instead of
  // reading nothing.
  const auto& main = control().windows.at("main");
  ASSERT_TRUE(main->current_url);
  // With the backend's default page root, the page "index.html" resolves to this address.
  EXPECT_EQ(ws::url_text(*main->current_url), "shell://shell.localhost/index.html");

  const ws::WindowOptions& window = main->options;
  EXPECT_EQ(window.page, "index.html");
  EXPECT_EQ(window.title, "Orvane服务端");
  EXPECT_EQ(window.inner_size.width, 1280);
  EXPECT_EQ(window.inner_size.height, 820);
  ASSERT_TRUE(window.min_inner_size);
  EXPECT_EQ(window.min_inner_size->width, 960);
  EXPECT_EQ(window.min_inner_size->height, 640);
  EXPECT_TRUE(window.resizable);
  EXPECT_TRUE(window.centered);
  // Only the hooks' presence is checked here; navigation_policy_test drives them.
  EXPECT_TRUE(window.navigation_hook);
  EXPECT_TRUE(window.new_window_hook);
}

TEST_F(Setup, AddsTheTrayIconWithItsMenu) {
  ASSERT_TRUE(client::setup_shell(app));
  ASSERT_EQ(control().trays.size(), 1u);
  const ws::TrayOptions& tray = control().trays.at(0);
  EXPECT_EQ(tray.id, "zuv-tray");
  EXPECT_EQ(tray.tooltip, "Orvane服务端");
  EXPECT_FALSE(tray.menu_on_left_click);
  EXPECT_TRUE(tray.menu_hook && tray.event_hook);
  EXPECT_FALSE(tray.icon);  // the test context has no default icon

  // The menu as the user sees it: ids and labels in order, "-" for the
  // separator, which stands before quit.
  ASSERT_TRUE(tray.menu);
  std::vector<std::pair<std::string, std::string>> entries;
  // Separators are recorded as "-" with an empty label, so their ids never matter; every entry,
  // separator included, must be enabled and have no accelerator.
  for (const auto& item : tray.menu->items) {
    EXPECT_TRUE(item->enabled);
    EXPECT_FALSE(item->accelerator);
    entries.emplace_back(item->separator ? "-" : item->id, item->label);
  }
  std::vector<std::pair<std::string, std::string>> menu = {{"show", "显示主窗口"},
                                                           {"home", "回到控制台首页"},
                                                           {"check_update", "检查客户端更新"},
                                                           {"download_center", "打开官方下载中心"},
                                                           {"reload", "刷新当前页面"},
                                                           {"-", ""},
                                                           {"quit", "退出客户端"}};
  EXPECT_EQ(entries, menu);
}

TEST_F(Setup, TrayIconIsACopyOfTheDefaultWindowIcon) {
  // A distinct 1×1 icon placed in the context before setup, so an equal tray icon can only come
  // from it.
  ws::IconImage icon{{1, 2, 3, 4}, 1, 1};
  app.state().context.default_window_icon = icon;
  ASSERT_TRUE(client::setup_shell(app));
  ASSERT_TRUE(control().trays.at(0).icon);
  EXPECT_EQ(*control().trays.at(0).icon, icon);
}

// A failure at window creation leaves nothing behind; a failure at any later step leaves the main
// window but never a tray, and the error is the step's name followed by " failed".
TEST_F(Setup, EachFailingStepEndsSetUpWithItsError) {
  struct Case {
    const char* failing;
    bool window_left;
    bool tray_made;
  } cases[] = {
      {"create_window", false, false},        {"create_menu_item", true, false},
      {"create_menu_separator", true, false}, {"create_menu", true, false},
      {"create_tray_icon", true, false},
  };
  for (const auto& c : cases) {
    // A reset and a fresh app for each case, so a window left by the previous case is not counted
    // again.
    control().reset();
    control().failing = {c.failing};
    ws::AppHandle fresh = in_process_backend::make_test_app();
    ws::Status status = client::setup_shell(fresh);
    ASSERT_FALSE(status) << c.failing;
    EXPECT_EQ(status.error().message, std::string(c.failing) + " failed");
    EXPECT_EQ(control().windows.count("main") == 1, c.window_left) << c.failing;
    EXPECT_EQ(control().trays.empty(), !c.tray_made) << c.failing;
  }
}

TEST_F(Setup, KeepsTheStartAddressForTheUpdateCheck) {
  // A page root other than the default, so the start address can be told apart from one found
  // afresh.
  control().page_root = "shell://shell.localhost/start/";
  ASSERT_TRUE(client::setup_shell(app));
  // The page has moved on; the update check still starts from the address
  // the window was created with.
  const auto& main = control().windows.at("main");
  // The window moves to the console first, so the update check cannot pass by reusing its current
  // address.
  main->current_url = ws::parse_url(client::CONSOLE_URL).value();
  in_process_backend::choose_tray_item(app, "check_update");
  ASSERT_TRUE(main->current_url);
  EXPECT_EQ(ws::url_text(*main->current_url),
            "shell://shell.localhost/start/index.html?action=check_update");
}

TEST_F(Setup, UnreadableStartAddressStillSucceeds) {
  // Reading the window's address fails only during setup; clearing the failures before the tray
  // choice lets the navigation itself go through.
  control().failing = {"window_url"};
  ASSERT_TRUE(client::setup_shell(app));
  control().failing.clear();
  // Without the start address, the update check finds the page the way the
  // window's start page was found.
  in_process_backend::choose_tray_item(app, "check_update");
  const auto& main = control().windows.at("main");
  ASSERT_TRUE(main->current_url);
  // The default root appears here, not the window's current page: without a saved start address
  // the check finds the start page again.
  EXPECT_EQ(ws::url_text(*main->current_url),
            "shell://shell.localhost/index.html?action=check_update");
}

}  // namespace
