/*
 * Attaches one heap-allocated ViewState to each webview's GObject under a string key, so later
 * lookups return the same object.
 */
#include "navigation/view_state.h"

#include <memory>

namespace shell {
namespace {

constexpr const char* kStateKey = "brannowick-view-state";

void free_state(gpointer data) { std::unique_ptr<ViewState> owned(static_cast<ViewState*>(data)); }

}  // namespace

ViewState& view_state(WebKitWebView* view) {
  if (auto* state = static_cast<ViewState*>(g_object_get_data(G_OBJECT(view), kStateKey))) return *state;
  auto* state = std::make_unique<ViewState>().release();
  // The view owns the state from here; free_state runs with it.
  g_object_set_data_full(G_OBJECT(view), kStateKey, state, free_state);
  return *state;
}

}  // namespace shell
