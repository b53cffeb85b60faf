// Asking a tab's page whether it may be left before its window closes.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "fw/app.h"
#include "state/shell.h"

namespace shell {

// Dispatches a cancelable "beforeunload" at the page's window and tells whether a listener
// cancelled it.
inline constexpr std::string_view leave_probe_script =
    "(() => { const event = new Event('beforeunload', { cancelable: true }); window.dispatchEvent(event); return "
    "event.defaultPrevented })()";

// How long a page has to answer the probe before its tab closes anyway.
inline constexpr auto LEAVE_PROBE_TIMEOUT = std::chrono::milliseconds(1500);

// UI thread. Closes the tab unless its page objects and the user chooses to stay; one check
// runs per tab at a time, later requests wait for its outcome.
void request_tab_close(const fw::AppHandle& app, const std::string& label, CloseContinuation continuation = {});

// Whether the probe's answer (JSON text) says the page cancelled the event.
bool leave_was_prevented(std::string_view answer);

}  // namespace shell
