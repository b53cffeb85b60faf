#include "navigation/user_activation.h"

#include <cstdio>

#include "fw/runtime.h"
#include "navigation/view_state.h"
#include "state/shell.h"
#include "urls/urls.h"

namespace shell {
namespace {

// Presses and their windows are timed on the runtime's clock, which tests move.

// A drop is reported once, not once a request: again only after this long without one.
constexpr auto kQuietBeforeNewReport = std::chrono::seconds(5);

void report_drop(const std::string& label, ViewState& view, const char* what) {
  const auto now = fw::rt::now();
  if (!view.last_drop || now - *view.last_drop > kQuietBeforeNewReport) {
    std::fprintf(stderr, "shell: the page in %s asks for more %s than its user's presses allow; dropping the rest\n",
                 label.c_str(), what);
  }
  view.last_drop = now;
}

void note_activation(GtkWidget* widget) { view_state(WEBKIT_WEB_VIEW(widget)).activation.note_activation(fw::rt::now()); }

// Escape leaves full screen and pointer lock, and a modifier alone is no request of the user.
bool is_activation_key(const GdkEventKey* key) {
  return key->keyval != GDK_KEY_Escape && !key->is_modifier;
}

gboolean on_button_press(GtkWidget* widget, GdkEventButton* event, gpointer) {
  if (event->type == GDK_BUTTON_PRESS) note_activation(widget);
  return FALSE;  // the page gets the event as ever
}

gboolean on_key_press(GtkWidget* widget, GdkEventKey* event, gpointer) {
  if (is_activation_key(event)) note_activation(widget);
  return FALSE;
}

gboolean on_touch(GtkWidget* widget, GdkEventTouch* event, gpointer) {
  if (event->type == GDK_TOUCH_END) note_activation(widget);
  return FALSE;
}

}  // namespace

void track_user_activation(const fw::Webview& webview) {
  WebKitWebView* view = webview.native();
  if (!view) return;
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_button_press), nullptr);
  g_signal_connect(view, "key-press-event", G_CALLBACK(on_key_press), nullptr);
  g_signal_connect(view, "touch-event", G_CALLBACK(on_touch), nullptr);
}

bool activated_recently(WebKitWebView* view) { return view_state(view).activation.recent_activation(fw::rt::now()); }

plan::Gesture gesture_of(WebKitNavigationAction* action) {
  return action && webkit_navigation_action_is_user_gesture(action) ? plan::Gesture::yes : plan::Gesture::no;
}

bool may_open_window(const fw::AppHandle& app, WebKitWebView* view, const std::string& label,
                     WebKitNavigationAction* action, const std::string& address) {
  const auto& hosts = get_shell_state(app).config.origin_hosts;
  switch (urls::classify_new_window(address, false, hosts)) {
    case urls::NewWindowVerdict::deny: return true;  // refused further on, and nothing opens
    case urls::NewWindowVerdict::open_outside: return may_hand_off(view, label, gesture_of(action));
    case urls::NewWindowVerdict::popup:
    case urls::NewWindowVerdict::tab: break;
  }
  auto& state = view_state(view);
  if (state.activation.take_window(gesture_of(action))) return true;
  report_drop(label, state, "windows");
  return false;
}

bool may_hand_off(WebKitWebView* view, const std::string& label, plan::Gesture gesture) {
  auto& state = view_state(view);
  if (state.activation.take_hand_off(gesture, fw::rt::now()) == plan::HandOffDecision::allowed) return true;
  report_drop(label, state, "hand-offs to the system");
  return false;
}

}  // namespace shell
