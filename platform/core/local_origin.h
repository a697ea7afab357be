// The local asset origin: the scheme and host under which the window shell
// serves the application's embedded pages.
#pragma once

namespace ws {

inline constexpr char LOCAL_ASSET_SCHEME[] = "shell";
inline constexpr char LOCAL_ASSET_HOST[] = "shell.localhost";
// The origin's root; application pages such as "index.html" resolve against it.
inline constexpr char LOCAL_ASSET_ROOT[] = "shell://shell.localhost/";

}  // namespace ws
