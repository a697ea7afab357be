// The schemes whose addresses the window shell hands to the system's default
// handler on a page's behalf: the web and mail addresses a user expects to
// leave for the browser or mail program. Anything else (file:, smb:, custom
// schemes of installed programs) can open local files or start programs, so
// a page never gets it opened.
#pragma once

#include <algorithm>
#include <array>
#include <string_view>

namespace ws {

inline constexpr std::array<std::string_view, 4> SYSTEM_HANDLER_SCHEMES = {"http", "https",
                                                                           "mailto", "tel"};

// `scheme` as a URL gives it: lower case, without the colon.
inline bool is_system_handler_scheme(std::string_view scheme) {
  return std::find(SYSTEM_HANDLER_SCHEMES.begin(), SYSTEM_HANDLER_SCHEMES.end(), scheme) !=
         SYSTEM_HANDLER_SCHEMES.end();
}

}  // namespace ws
