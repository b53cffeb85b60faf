#include "navigation/user_activation.h"

#include <cstdio>
#include <map>
#include <memory>
#include <optional>

#include "state/shell.h"
#include "urls/urls.h"

namespace shell {
namespace {

using plan::Clock;

// A drop is reported once, not once a request: again only after this long without one.
constexpr auto kQuietBeforeNewReport = std::chrono::seconds(5);

struct ViewActivation {
  plan::ActivationLedger ledger;
  std::optional<Clock::time_point> last_drop;
};

std::map<std::string, ViewActivation, std::less<>>& activations() {
  static std::map<std::string, ViewActivation, std::less<>> views;
  return views;
}

void report_drop(const std::string& label, ViewActivation& view, const char* what) {
  const auto now = Clock::now();
  if (!view.last_drop || now - *view.last_drop > kQuietBeforeNewReport) {
    std::fprintf(stderr, "shell: the page in %s asks for more %s than its user's presses allow; dropping the rest\n",
                 label.c_str(), what);
  }
  view.last_drop = now;
}

// Escape leaves full screen and pointer lock, and a modifier alone is no request of the user.
bool is_activation_key(const GdkEventKey* key) {
  return key->keyval != GDK_KEY_Escape && !key->is_modifier;
}

gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  if (event->type == GDK_BUTTON_PRESS) activations()[*static_cast<std::string*>(data)].ledger.note_activation(Clock::now());
  return FALSE;
}

gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer data) {
  if (is_activation_key(event)) activations()[*static_cast<std::string*>(data)].ledger.note_activation(Clock::now());
  return FALSE;
}

gboolean on_touch(GtkWidget*, GdkEventTouch* event, gpointer data) {
  if (event->type == GDK_TOUCH_END) activations()[*static_cast<std::string*>(data)].ledger.note_activation(Clock::now());
  return FALSE;
}

void on_destroy(GtkWidget*, gpointer data) { activations().erase(*static_cast<std::string*>(data)); }

void free_label(gpointer data, GClosure*) { std::unique_ptr<std::string> owned(static_cast<std::string*>(data)); }

template <class Handler>
void connect(WebKitWebView* view, const char* signal, Handler handler, const std::string& label) {
  g_signal_connect_data(view, signal, G_CALLBACK(handler), std::make_unique<std::string>(label).release(), free_label,
                        GConnectFlags(0));
}

}  // namespace

void track_user_activation(const fw::Webview& webview) {
  WebKitWebView* view = webview.native();
  if (!view) return;
  activations()[webview.label()];
  connect(view, "button-press-event", on_button_press, webview.label());
  connect(view, "key-press-event", on_key_press, webview.label());
  connect(view, "touch-event", on_touch, webview.label());
  connect(view, "destroy", on_destroy, webview.label());
}

plan::Gesture gesture_of(WebKitNavigationAction* action) {
  return action && webkit_navigation_action_is_user_gesture(action) ? plan::Gesture::yes : plan::Gesture::no;
}

bool may_open_window(const fw::AppHandle& app, const std::string& label, WebKitNavigationAction* action,
                     const std::string& address) {
  const auto& hosts = get_shell_state(app).config.origin_hosts;
  switch (urls::classify_new_window(address, false, hosts)) {
    case urls::NewWindowVerdict::deny: return true;  // refused further on, and nothing opens
    case urls::NewWindowVerdict::open_outside: return may_hand_off(label, gesture_of(action));
    case urls::NewWindowVerdict::popup:
    case urls::NewWindowVerdict::tab: break;
  }
  auto& view = activations()[label];
  if (view.ledger.take_window(gesture_of(action))) return true;
  report_drop(label, view, "windows");
  return false;
}

bool may_hand_off(const std::string& label, plan::Gesture gesture) {
  auto& view = activations()[label];
  if (view.ledger.take_hand_off(gesture, Clock::now()) == plan::HandOffDecision::allowed) return true;
  report_drop(label, view, "hand-offs to the system");
  return false;
}

}  // namespace shell
