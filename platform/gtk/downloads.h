// Downloads of the GTK backend. Left to itself the engine saves every
// download into the user's folders unasked; here each one waits for the user
// to choose where it goes in a save dialog, and is cancelled when they do not.
#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

namespace ws::gtk {

// Makes every download of `context`, from any of its views, ask for its
// destination in a save dialog titled `dialog_title` (main thread, once).
void ask_where_to_save_downloads(WebKitWebContext* context, std::string dialog_title);

// The name a download is offered under: the engine's suggestion without any
// folder part a server or page put in it, never empty, "." or "..".
std::string plain_file_name(std::string_view suggested);

// The folder the save dialog opens in: the user's download folder, or the
// home folder when there is none.
std::string download_folder();

}  // namespace ws::gtk
