// The system-opener plugin's host commands: open_url (an address allowed by
// the opener's URL scope, with the user's default handler) and
// reveal_item_in_dir (local files shown in the file manager). open_path is
// offered to no page.
#pragma once

#include "platform/gtk/command_bridge.h"

namespace ws::gtk {

// Runs a command of the "opener" plugin; answers through `reply`, now or
// when the file manager has answered. Main thread.
void run_opener_command(const CommandCall& call, const ReplyFn& reply);

}  // namespace ws::gtk
