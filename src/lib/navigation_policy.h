// Which addresses may load in the main window; refused web and mail
// addresses go to the user's default handler (the browser, the mail
// program), any other refused address opens nothing.
#pragma once

#include <string_view>

#include "platform/window_shell/window_shell.h"

namespace client {

bool is_trusted_url(const ws::Url& url);
bool is_external_path(std::string_view path);
// Trusted, and not one of the download paths.
bool is_admitted(const ws::Url& url);

bool handle_navigation(const ws::AppHandle& app, const ws::Url& target);
ws::NewWindowDecision handle_new_window(const ws::AppHandle& app, ws::NewWindowRequest request);

}  // namespace client
