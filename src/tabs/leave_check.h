// Asking a tab's page whether it may be left before its window closes.
#pragma once

#include <chrono>
#include <functional>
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

// The user's choice, on the UI thread: true to leave the page.
using LeaveDecision = std::function<void(bool leave)>;

// UI thread. Asks the tab's page, and the user when the page objects, whether it may be left,
// as a close does, but leaves the tab open whatever the answer. A page that does not object
// asks nothing; a tab without a live page is left.
void ask_to_leave(const fw::AppHandle& app, const std::string& label, LeaveDecision decided);

// Whether the probe's answer (JSON text) says the page cancelled the event.
bool leave_was_prevented(std::string_view answer);

}  // namespace shell
