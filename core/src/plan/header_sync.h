// The per-tab decisions of a header synchronisation run: which address a tab keeps as its own,
// and when a tab that never started loading gets the offline page.
#pragma once

#include <chrono>
#include <string_view>

#include "plan/header_state.h"

namespace plan {

// A tab keeps an address as its url only when the raw text is an http or https address
// (exact, case-sensitive prefix) off the shell's own origin. `on_shell_origin` is the URL
// policy's answer for the same address.
bool is_tab_url(std::string_view address, bool on_shell_origin);

inline constexpr std::chrono::seconds OFFLINE_FALLBACK_DELAY{4};

// What a tab's record says about its start.
struct TabStart {
  bool navigated = false;       // it started loading something other than about:blank
  bool opened_by_page = false;  // it answers a page's new-window request
  std::chrono::steady_clock::time_point created_at;
};

// True when a tab sits on a blank page it never left: not navigated, not opened by a page, not
// loading, on "about:blank" or no address at all, for more than OFFLINE_FALLBACK_DELAY.
bool offline_fallback_due(const TabStart& tab, const PageSnapshot& snapshot,
                          std::chrono::steady_clock::time_point now);

}  // namespace plan
