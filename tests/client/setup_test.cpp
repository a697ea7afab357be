// The set-up hook against the in-process test backend: what it asks for, in which
// order, and what each failure does.
#include "src/lib/setup.h"

#include <gtest/gtest.h>

#include "tests/support/in_process_backend.h"

namespace {

using in_process_backend::control;

class Setup : public ::testing::Test {
 protected:
  void SetUp() override {
    control().reset();
    app = in_process_backend::make_test_app();
    control().log.clear();
  }
  ws::AppHandle app;
};

TEST_F(Setup, CreatesTheMainWindowThenTheMenuThenTheTray) {
  ASSERT_TRUE(client::setup_shell(app));
  std::vector<std::string> expected = {
      "create_window main",
      "window_url main",
      "create_menu_item show",
      "create_menu_item home",
      "create_menu_item check_update",
      "create_menu_item download_center",
      "create_menu_item reload",
      "create_menu_separator",
      "create_menu_item quit",
      "create_menu 7",
      "create_tray_icon zuv-tray",
  };
  EXPECT_EQ(control().log, expected);

  const ws::WindowOptions& window = control().windows.at("main")->options;
  EXPECT_EQ(window.page, "index.html");
  EXPECT_EQ(window.title, "Orvane服务端");
  EXPECT_EQ(window.inner_size.width, 1280);
  EXPECT_EQ(window.inner_size.height, 820);
  ASSERT_TRUE(window.min_inner_size);
  EXPECT_EQ(window.min_inner_size->width, 960);
  EXPECT_EQ(window.min_inner_size->height, 640);
  EXPECT_TRUE(window.resizable);
  EXPECT_TRUE(window.centered);
  EXPECT_TRUE(window.navigation_hook);
  EXPECT_TRUE(window.new_window_hook);

  const ws::TrayOptions& tray = control().trays.at(0);
  EXPECT_EQ(tray.tooltip, "Orvane服务端");
  EXPECT_FALSE(tray.menu_on_left_click);
  EXPECT_TRUE(tray.menu_hook && tray.event_hook);
  EXPECT_FALSE(tray.icon);  // the test context has no default icon
  std::vector<std::pair<std::string, std::string>> entries;
  for (const auto& item : tray.menu->items)
    entries.emplace_back(item->separator ? "-" : item->id, item->label);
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
  ws::IconImage icon{{1, 2, 3, 4}, 1, 1};
  app.state().context.default_window_icon = icon;
  ASSERT_TRUE(client::setup_shell(app));
  ASSERT_TRUE(control().trays.at(0).icon);
  EXPECT_EQ(*control().trays.at(0).icon, icon);
}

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

TEST_F(Setup, UnreadableStartAddressStillSucceeds) {
  control().failing = {"window_url"};
  ASSERT_TRUE(client::setup_shell(app));
  control().failing.clear();
  in_process_backend::choose_tray_item(app, "check_update");
  EXPECT_EQ(control().log.back(),
            "navigate main shell://shell.localhost/index.html?action=check_update");
}

}  // namespace
