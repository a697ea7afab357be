#include "platform/gtk/downloads.h"

#include <gtk/gtk.h>

#include <memory>

#include "platform/core/runtime.h"
#include "platform/glib/glib_ownership.h"

namespace ws::gtk {
namespace {

constexpr char FALLBACK_FILE_NAME[] = "download";

// The window showing `view`, when the user can see it. A window hidden to the
// tray has nothing to stand over, and window managers keep the dialogs of a
// minimised window out of sight with it: the dialog then stands on its own.
GtkWindow* visible_window_of(WebKitWebView* view) {
  if (view == nullptr) return nullptr;
  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
  if (!GTK_IS_WINDOW(toplevel) || !gtk_widget_get_mapped(toplevel)) return nullptr;
  GdkWindow* surface = gtk_widget_get_window(toplevel);
  if (surface == nullptr || (gdk_window_get_state(surface) & GDK_WINDOW_STATE_ICONIFIED) != 0)
    return nullptr;
  return GTK_WINDOW(toplevel);
}

void on_save_response(GtkNativeDialog* dialog, int response, gpointer data) {
  // Handed over when the dialog was shown; released once this answer is read.
  g_autoptr(GtkFileChooserNative) chooser = GTK_FILE_CHOOSER_NATIVE(dialog);
  run_guarded([&] {
    auto* download = WEBKIT_DOWNLOAD(data);
    g_autoptr(GFile) file = response == GTK_RESPONSE_ACCEPT
                                ? gtk_file_chooser_get_file(GTK_FILE_CHOOSER(chooser))
                                : nullptr;
    g_autofree char* destination = file != nullptr ? g_file_get_uri(file) : nullptr;
    if (destination == nullptr) {
      webkit_download_cancel(download);
      return;
    }
    // The chooser accepts an existing file only after the user confirmed
    // replacing it. A file that did not exist then must not be replaced: the
    // engine fails the download instead.
    webkit_download_set_allow_overwrite(download, g_file_query_exists(file, nullptr));
    webkit_download_set_destination(download, destination);
  });
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
  run_guarded([&] {
    const auto* title = static_cast<const std::string*>(data);
    g_autoptr(GtkFileChooserNative) chooser = gtk_file_chooser_native_new(
        title->c_str(), visible_window_of(webkit_download_get_web_view(download)),
        GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
    GtkFileChooser* file_chooser = GTK_FILE_CHOOSER(chooser);
    gtk_file_chooser_set_do_overwrite_confirmation(file_chooser, TRUE);
    gtk_file_chooser_set_current_folder(file_chooser, download_folder().c_str());
    gtk_file_chooser_set_current_name(
        file_chooser, plain_file_name(suggested != nullptr ? suggested : "").c_str());
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    connect_owning(chooser, "response", G_CALLBACK(&on_save_response), share_object(download));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
    // The response handler owns the dialog from here on.
    g_steal_pointer(&chooser);
  });
  // The download waits, writing nothing, until the answer sets its
  // destination or cancels it.
  return TRUE;
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  run_guarded([&] {
    connect_owning(download, "decide-destination", G_CALLBACK(&on_decide_destination),
                   std::make_unique<std::string>(*static_cast<const std::string*>(data)));
  });
}

}  // namespace

void ask_where_to_save_downloads(WebKitWebContext* context, std::string dialog_title) {
  connect_owning(context, "download-started", G_CALLBACK(&on_download_started),
                 std::make_unique<std::string>(std::move(dialog_title)));
}

std::string plain_file_name(std::string_view suggested) {
  auto separator = suggested.find_last_of("/\\");
  std::string_view name =
      separator == std::string_view::npos ? suggested : suggested.substr(separator + 1);
  if (name.empty() || name == "." || name == "..") return FALLBACK_FILE_NAME;
  return std::string(name);
}

std::string download_folder() {
  const char* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (downloads != nullptr && g_file_test(downloads, G_FILE_TEST_IS_DIR)) return downloads;
  return g_get_home_dir();
}

}  // namespace ws::gtk
