// The dispatcher: finds a call's command by its exact name and hands the
// call to the command's entry. Calls are taken in the order the shell
// delivers them; answers go back in the order the commands finish.
#pragma once

#include "app/command_set.h"
#include "app/platform/shell.h"

namespace qzt {

class App;

// The shell's invoke handler: plug-in commands ("plugin:...") go to the
// plug-ins' gate; false (not taken) for an unknown name; otherwise the call
// is answered through `reply`, now or later.
bool invoke_handler(App& app, const platform::Call& call, platform::Reply& reply);

}  // namespace qzt
