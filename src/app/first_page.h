// Work that the first page does not need, held back until that page is up.
#pragma once

#include <chrono>
#include <functional>

#include "fw/app.h"

namespace shell {

// The longest the held-back work waits for a page that is slow to load or never does.
inline constexpr std::chrono::milliseconds kFirstPageWaitLimit{3000};

// Tests change the limit to tell the two ways the work starts apart.
void set_first_page_wait_limit_for_testing(std::chrono::milliseconds limit);

// Runs `work` once on the UI thread when the first tab's page has finished loading (failed
// included), or, with no tab open (a hidden start), when the loop is next idle; at the latest
// the wait limit after this call. The loop handles the load's own events and paints first.
void after_first_page(const fw::AppHandle& app, std::function<void()> work);

}  // namespace shell
