/*
 * Two pure predicates: whatever they judge, the current time included, comes in as an argument.
 */
#include "plan/header_sync.h"

namespace plan {

bool is_tab_url(std::string_view address, bool on_shell_origin) {
  bool web = address.starts_with("https://") || address.starts_with("http://");
  return web && !on_shell_origin;
}

bool offline_fallback_due(const TabStart& tab, const PageSnapshot& snapshot,
                          std::chrono::steady_clock::time_point now) {
  bool blank = snapshot.url == "about:blank" || snapshot.url.empty();
  // The comparison is strict, so a tab exactly four seconds old is not yet due.
  return !tab.navigated && !tab.opened_by_page && !snapshot.loading && blank &&
         now - tab.created_at > OFFLINE_FALLBACK_DELAY;
}

}  // namespace plan
