// The client's fixed names, texts and addresses.
#pragma once

#include <cstddef>

#include "build_settings.h"

namespace client {

// The product's name and the main window's label: src/common/product.h.
inline constexpr char START_PAGE[] = "index.html";
inline constexpr char TRAY_ID[] = "zuv-tray";

inline constexpr double WINDOW_WIDTH = 1280;
inline constexpr double WINDOW_HEIGHT = 820;
inline constexpr double WINDOW_MIN_WIDTH = 960;
inline constexpr double WINDOW_MIN_HEIGHT = 640;

// The context is built on a thread of its own with a generous stack. The
// name fits the 15 bytes a Linux thread name may hold.
inline constexpr char CONTEXT_THREAD_NAME[] = "gen-app-context";
inline constexpr std::size_t CONTEXT_STACK_SIZE = 8 * 1024 * 1024;

inline constexpr char SPAWN_FAILURE_MESSAGE[] = "unable to create thread with 8MiB stack";
inline constexpr char CONTEXT_FAILURE_MESSAGE[] =
    "the generated application context failed during creation";
inline constexpr char BUILD_FAILURE_MESSAGE[] = "error while building the application";

using build_settings::CDN_HOST;
using build_settings::CONSOLE_URL;
using build_settings::DOWNLOAD_CENTER_URL;
using build_settings::SERVICE_DOMAIN;

inline constexpr char RELOAD_SCRIPT[] = "window.location.reload()";
inline constexpr char UPDATE_CHECK_QUERY[] = "?action=check_update";
inline constexpr char UPDATE_CHECK_PAGE[] = "index.html?action=check_update";

// Paths on trusted hosts that belong in the user's browser, not the window.
inline constexpr const char* EXTERNAL_PATH_PREFIXES[] = {"/app", "/api/client/download"};

}  // namespace client
