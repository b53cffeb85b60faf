// How the shell ends from outside: SIGTERM, SIGINT and SIGHUP (a log-out, a service manager, a
// closed terminal), and the display going away.
#pragma once

#include "fw/app.h"

namespace shell {

// Each signal ends the shell as the menu's Quit does; a second signal during that Quit ends it
// at once. A lost display ends it at once. Either way the exit code is 0 and the Bridge is
// stopped on the way out.
void install_exit_signals(const fw::AppHandle& app);

}  // namespace shell
