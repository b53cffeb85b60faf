// Asking the agenda for fresh data when a page starts loading.
#pragma once

#include "fw/app.h"

namespace shell {

// True when the agenda's last refresh failed, was signed out, never happened or is older than
// its freshness window.
bool agenda_is_stale(const fw::AppHandle& app);
// Starts an agenda refresh in the background when the agenda is stale.
void refresh_agenda_when_stale(const fw::AppHandle& app);

}  // namespace shell
