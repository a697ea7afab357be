// The local asset origin: the scheme and host under which the window shell
// serves the application's embedded pages. Every text of the origin is
// derived from these two.
#pragma once

#include "platform/core/joined_text.h"

namespace ws {

inline constexpr char LOCAL_ASSET_SCHEME[] = "shell";
inline constexpr char LOCAL_ASSET_HOST[] = "shell.localhost";
// The origin as the web engine reports it for the local pages.
inline constexpr auto LOCAL_ASSET_ORIGIN = join_text(LOCAL_ASSET_SCHEME, "://", LOCAL_ASSET_HOST);
// The origin's root; application pages such as "index.html" resolve against it.
inline constexpr auto LOCAL_ASSET_ROOT =
    join_text(LOCAL_ASSET_SCHEME, "://", LOCAL_ASSET_HOST, "/");

}  // namespace ws
