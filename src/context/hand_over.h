// Handing the application context to the framework before the application is built.
#pragma once

#include <string_view>

#include "context/app_context.h"
#include "fw/app.h"
#include "urls/hosts.h"

namespace shell {

// The framework takes the context whole: it serves the page table under the shell's origin
// with the configured policy, checks every page command against the permissions, uses the
// default window icon, gives the self-update facility its built-in settings, and keeps the
// context as application state (AppContext) for the rest.
void hand_over_app_context(fw::Builder& builder, AppContext context);

}  // namespace shell
