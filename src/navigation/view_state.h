// What the shell keeps about one content or popup webview. It hangs on the view itself, so it
// ends with the view: a closed window leaves nothing of it behind.
#pragma once

#include <optional>
#include <string>

#include <webkit2/webkit2.h>

#include "plan/user_activation.h"

namespace shell {

struct ViewState {
  // The view shows a committed page that may stay: a refused load leaves it there.
  bool has_own_page = false;
  // The view was sent to the home address to leave a page, and no page was shown since.
  bool sent_home = false;
  // A leave of the page it shows is on its way.
  bool leave_queued = false;
  // The origin of its blank document is being read.
  bool checking_blank = false;
  // The outside host found behind the blank document it shows.
  std::optional<std::string> outside_host;
  // The user's presses in the view, and what they were used for.
  plan::ActivationLedger activation;
  // When a request beyond what those presses allow was last dropped.
  std::optional<plan::Clock::time_point> last_drop;
};

// UI thread. The state of the view, made on first use; it is freed with the view.
ViewState& view_state(WebKitWebView* view);

}  // namespace shell
