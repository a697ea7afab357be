// Names of the window shell's own page commands that the application's
// access tables refer to.
#pragma once

namespace ws {

// The application command that reports the window shell's own version.
inline constexpr char WINDOW_SHELL_VERSION_COMMAND[] = "shell_version";

}  // namespace ws
