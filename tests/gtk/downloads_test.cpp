// Downloads on the real engine, with the test application
// (backend_test_app.cpp) and a user's home of its own: whatever starts a
// download, it waits for the user in a save dialog, which is answered here by
// keyboard as a user would. What counts is what lands on disk.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/gtk/test_app_fixture.h"

namespace ws::test {
namespace {

using namespace std::string_literals;

// The save dialog's title: the test application's product name.
const std::string DIALOG_TITLE = "test";

// What is downloaded: bytes no text conversion may touch.
const std::string BYTES = "PK\x03\x04\0\xff\xfe\r\n binary \x80\n"s;

// Every file and folder below `folder`: files with their bytes.
std::map<std::string, std::string> tree(const std::string& folder) {
  std::map<std::string, std::string> found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
    found[entry.path().string()] =
        entry.is_directory() ? "(folder)" : read_file(entry.path().string());
  return found;
}

std::string js_text(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "'";
}

// Script for `document` (of the page, or of a popup): a link with a data:
// address and a download name, clicked by script.
std::string link_click(const std::string& document, const std::string& name) {
  g_autofree gchar* base64 =
      g_base64_encode(reinterpret_cast<const guchar*>(BYTES.data()), BYTES.size());
  std::string data = "data:application/octet-stream;base64,"s + base64;
  return "const a = " + document + ".createElement('a'); a.href = " + js_text(data) +
         "; a.download = " + js_text(name) + "; " + document + ".body.append(a); a.click();";
}

std::string in_page(const std::string& statements) { return "(() => { " + statements + " })()"; }

// A frame whose address the server answers as an attachment.
std::string frame_load(const std::string& url) {
  return in_page("const f = document.createElement('iframe'); f.src = " + js_text(url) +
                 "; document.body.append(f);");
}

class DownloadTest : public TestAppFixture {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(downloads());
    std::filesystem::create_directories(user_home() + "/Documents");
  }

  std::string user_home() { return home.file("user"); }
  std::string downloads() { return home.file("user/Downloads"); }

  // Starts the app for a user whose download folder is `download_folder`
  // in user-dirs.dirs (none: no entry at all), as the XDG user-dirs tool
  // writes it.
  void start_for_user(std::optional<std::string> download_folder = "$HOME/Downloads",
                      std::vector<std::string> flags = {}) {
    if (download_folder)
      write_file(home.file("config/user-dirs.dirs"),
                 "XDG_DOWNLOAD_DIR=\"" + *download_folder + "\"\n");
    else
      std::filesystem::remove(home.file("config/user-dirs.dirs"));
    start_ready(std::move(flags), {{"HOME", user_home()}});
  }

  void run(const std::string& script) { ASSERT_EQ(ask("eval " + script, "eval"), "eval ok"); }

  // The save dialog once it is shown and has the keyboard. The dialog of an
  // earlier download may still be there, unmapped, under the same title.
  XWindow save_dialog() {
    XWindow dialog = 0;
    bool shown = eventually([&] {
      const XWindow active = x().active_window();
      for (XWindow window : x().find_windows(app->pid(), DIALOG_TITLE))
        if (window == active && x().viewable(window)) dialog = window;
      return dialog != 0;
    });
    if (!shown) {
      std::string seen;
      for (XWindow window : x().find_windows(app->pid(), DIALOG_TITLE))
        seen += " " + std::to_string(window) + (x().viewable(window) ? " (shown)" : "");
      ADD_FAILURE() << "no save dialog that has the keyboard; active window " << x().active_window()
                    << ", dialogs:" << seen;
    }
    return dialog;
  }

  // Waits for the question whether to replace the file, over the save
  // dialog, to have the keyboard.
  void wait_replace_question(XWindow save_dialog) {
    bool shown = eventually([&] {
      auto question = x().find_dialog_of(app->pid(), save_dialog);
      return question && x().active_window() == *question;
    });
    if (!shown) ADD_FAILURE() << "no question whether to replace the file";
  }

  void xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    Child tool(args, {}, home.file("xdotool.err"));
    EXPECT_EQ(tool.wait_exit(), std::optional<int>(0)) << read_file(home.file("xdotool.err"));
  }
  void press(const std::string& key) { xdotool({"key", "--clearmodifiers", key}); }

  // Waits until the engine is done with the download; its failure, if any.
  std::optional<std::string> download_end() {
    EXPECT_TRUE(app->wait_line("download-finished", 30000)) << "the download did not end";
    return app->wait_line("download-failed", 0);
  }
};

struct DownloadKind {
  const char* what;
  std::string script;
  std::string saved_as;
};

// The two ways a page gets a file saved unasked: a link with a data: address
// clicked by script, and a frame the server answers as an attachment (whose
// suggested name carries folders).
class BothKinds {
 public:
  BothKinds()
      : server_(BYTES, false, "application/octet-stream",
                {"Content-Disposition: attachment; filename=\"../../backup.bin\""}) {}
  std::vector<DownloadKind> kinds() const {
    return {
        {"a data: link clicked by script", in_page(link_click("document", "notes.bin")),
         "notes.bin"},
        {"a frame answered as an attachment", frame_load(server_.url("/export")), "backup.bin"}};
  }

 private:
  LoopbackServer server_;
};

TEST_F(DownloadTest, ConfirmedByKeyboardSavesTheBytesInTheDownloadFolderUnderTheSuggestedName) {
  BothKinds both;
  start_for_user();
  XWindow window = main_window();
  for (const auto& kind : both.kinds()) {
    SCOPED_TRACE(kind.what);
    auto expected = tree(user_home());
    run(kind.script);
    XWindow dialog = save_dialog();
    EXPECT_EQ(x().transient_for(dialog), std::optional<XWindow>(window));
    press("Return");
    EXPECT_EQ(download_end(), std::nullopt);
    expected[downloads() + "/" + kind.saved_as] = BYTES;
    EXPECT_EQ(tree(user_home()), expected);
  }
}

TEST_F(DownloadTest, CancelledWritesNothingAnywhere) {
  BothKinds both;
  start_for_user();
  for (const auto& kind : both.kinds()) {
    SCOPED_TRACE(kind.what);
    auto before = tree(user_home());
    run(kind.script);
    save_dialog();
    press("Escape");
    EXPECT_TRUE(download_end());
    EXPECT_EQ(tree(user_home()), before);
  }
}

TEST_F(DownloadTest, SavedWhereTheUserTypes) {
  start_for_user();
  auto expected = tree(user_home());
  run(in_page(link_click("document", "notes.bin")));
  save_dialog();
  std::string chosen = user_home() + "/Documents/chosen.bin";
  xdotool({"key", "--clearmodifiers", "ctrl+a"});
  xdotool({"type", "--clearmodifiers", chosen});
  press("Return");
  EXPECT_EQ(download_end(), std::nullopt);
  expected[chosen] = BYTES;
  EXPECT_EQ(tree(user_home()), expected);
}

TEST_F(DownloadTest, AnExistingFileIsReplacedOnlyWhenTheUserConfirmsReplacingIt) {
  write_file(downloads() + "/notes.bin", "the user's own file");
  start_for_user();
  auto expected = tree(user_home());

  run(in_page(link_click("document", "notes.bin")));
  XWindow dialog = save_dialog();
  press("Return");
  wait_replace_question(dialog);
  press("Escape");  // do not replace: back to the save dialog
  EXPECT_TRUE(eventually([&] { return x().active_window() == dialog; }));
  press("Escape");
  EXPECT_TRUE(download_end());
  EXPECT_EQ(tree(user_home()), expected);

  run(in_page(link_click("document", "notes.bin")));
  dialog = save_dialog();
  press("Return");
  wait_replace_question(dialog);
  press("Return");  // replace
  EXPECT_EQ(download_end(), std::nullopt);
  expected[downloads() + "/notes.bin"] = BYTES;
  EXPECT_EQ(tree(user_home()), expected);
}

TEST_F(DownloadTest, WithoutADownloadFolderTheDialogOpensInTheHomeFolder) {
  for (std::optional<std::string> folder :
       {std::optional<std::string>(), std::optional<std::string>("$HOME/Missing")}) {
    SCOPED_TRACE(folder.value_or("no download folder set"));
    start_for_user(folder);
    auto expected = tree(user_home());
    run(in_page(link_click("document", "notes.bin")));
    save_dialog();
    press("Return");
    EXPECT_EQ(download_end(), std::nullopt);
    expected[user_home() + "/notes.bin"] = BYTES;
    EXPECT_EQ(tree(user_home()), expected);
    std::filesystem::remove(user_home() + "/notes.bin");
    app->send("exit 0");
    EXPECT_EQ(app->wait_exit(), std::optional<int>(0));
  }
}

TEST_F(DownloadTest, APopupsDownloadAsksOverThePopup) {
  start_for_user();
  auto expected = tree(user_home());
  run(in_page("const w = window.open('/popup-allow.html'); w.addEventListener('load', () => { " +
              link_click("w.document", "popup.bin") + " });"));
  wait_page("/popup-allow.html");
  XWindow dialog = save_dialog();
  auto popup = x().find_window(app->pid(), "test page");
  ASSERT_TRUE(popup);
  EXPECT_EQ(x().transient_for(dialog), popup);
  press("Return");
  EXPECT_EQ(download_end(), std::nullopt);
  expected[downloads() + "/popup.bin"] = BYTES;
  EXPECT_EQ(tree(user_home()), expected);
}

// Hidden to the tray (or minimised where there is no tray), the main window
// is nothing for the dialog to stand over: the dialog stands alone, in sight.
TEST_F(DownloadTest, WithTheMainWindowOutOfSightTheDialogStandsAlone) {
  for (bool tray : {true, false}) {
    SCOPED_TRACE(tray ? "hidden to the tray" : "minimised");
    std::unique_ptr<TrayHost> host;
    if (tray) {
      host = tray_host();
      ASSERT_TRUE(host->wait_owned());
    }
    start_for_user("$HOME/Downloads", {"--tray"});
    if (tray) {
      ASSERT_TRUE(host->wait_registered(15000));
    }
    XWindow window = main_window();
    ASSERT_TRUE(eventually([&] { return x().viewable(window); }));
    EXPECT_EQ(ask("hide", "hide"), "hide ok");
    ASSERT_TRUE(eventually([&] { return tray ? !x().viewable(window) : x().iconic(window); }));

    auto expected = tree(user_home());
    run(in_page(link_click("document", "notes.bin")));
    XWindow dialog = save_dialog();
    EXPECT_EQ(x().transient_for(dialog), std::nullopt);
    EXPECT_TRUE(tray ? !x().viewable(window) : x().iconic(window));
    press("Return");
    EXPECT_EQ(download_end(), std::nullopt);
    expected[downloads() + "/notes.bin"] = BYTES;
    EXPECT_EQ(tree(user_home()), expected);
    std::filesystem::remove(downloads() + "/notes.bin");
    app->send("exit 0");
    EXPECT_EQ(app->wait_exit(), std::optional<int>(0));
    host.reset();
    host_connection_.reset();
  }
}

}  // namespace
}  // namespace ws::test
