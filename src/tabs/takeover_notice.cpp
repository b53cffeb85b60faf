#include "tabs/takeover_notice.h"

#include <memory>

#include "url/url.h"

namespace shell {
namespace {

struct Watched {
  fw::AppHandle app;
  std::string label;
};

// The engine does not say which frame asked, so the notice names the host of the page in the
// window: the one that let a frame of it ask. Its ASCII form, so no look-alike letters.
std::string host_of(const std::string& address) {
  auto parsed = url::parse(address);
  if (!parsed || !parsed->host || parsed->hostname().empty()) return "This page";
  return parsed->hostname();
}

void announce(const Watched& watched, WebKitWebView* view, std::string (*text)(const std::string&)) {
  auto webview = watched.app.webview(watched.label);
  if (!webview) return;
  auto window = watched.app.window(webview->window_label());
  if (!window) return;
  const char* uri = webkit_web_view_get_uri(view);
  window->show_notice(text(uri ? uri : ""), kTakeoverNoticeTime);
}

gboolean on_enter_fullscreen(WebKitWebView* view, gpointer data) {
  announce(*static_cast<Watched*>(data), view, fullscreen_notice_text);
  return FALSE;  // the full-screen tracker and the engine go on
}

void free_watched(gpointer data, GClosure*) { std::unique_ptr<Watched> owned(static_cast<Watched*>(data)); }

}  // namespace

std::string fullscreen_notice_text(const std::string& address) {
  return host_of(address) + " is now full screen. Press Esc to leave full screen.";
}

std::string pointer_lock_notice_text(const std::string& address) {
  return host_of(address) + " has hidden your pointer. Press Esc to get it back.";
}

void announce_takeovers(const fw::AppHandle& app, const fw::Webview& webview) {
  WebKitWebView* view = webview.native();
  if (!view) return;
  g_signal_connect_data(view, "enter-fullscreen", G_CALLBACK(on_enter_fullscreen),
                        std::make_unique<Watched>(Watched{app, webview.label()}).release(), free_watched,
                        GConnectFlags(0));
}

void announce_pointer_lock(const fw::AppHandle& app, const std::string& label) {
  auto webview = app.webview(label);
  if (!webview || !webview->native()) return;
  announce(Watched{app, label}, webview->native(), pointer_lock_notice_text);
}

}  // namespace shell
