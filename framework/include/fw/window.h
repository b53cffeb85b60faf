// Windows and their child webviews, registered with the application by label.
// Every operation here runs on the UI thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "fw/app.h"

namespace fw {

struct WindowSignals;

struct Size {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct Rect {
  double x = 0, y = 0, width = 0, height = 0;  // logical pixels
};

struct WindowOptions {
  std::string label;
  std::string title;
  double width = 800, height = 600;  // logical pixels
  double min_width = 0, min_height = 0;
  bool visible = true;
};

struct WebviewOptions {
  std::string label;
  std::string url;
  Rect bounds;
  // The webview whose page asked for this one (window.open): the new view shares its web
  // process and settings so that window.opener works.
  WebKitWebView* related_to = nullptr;
  // A view made by new_related_view that no window holds yet: this webview is that view.
  WebKitWebView* adopt = nullptr;
  // Webviews given the same group share one web process and one settings object. The process
  // belongs to a view of the group's own that no window shows, so closing any of the group's
  // webviews never takes it away. After a crash, each of them that loads an address again
  // (a reload does not) comes back into one new process of the group.
  std::string process_group;
};

// UI thread: the settings that every webview of the process group shares (see
// WebviewOptions::process_group). Set them before the group's first webview is added: a change
// of some settings (the hardware acceleration policy among them) ends a running web process.
WebKitSettings* process_group_settings(const AppHandle& app, const std::string& group);

// A strong reference to a WebKitWebView that is not yet placed in a window.
struct ViewUnref {
  void operator()(WebKitWebView* view) const;
};
using PendingView = std::unique_ptr<WebKitWebView, ViewUnref>;

// UI thread: a view related to `opener` (the engine's answer to a page's window.open): it shares
// the opener's web process, settings and session, so window.opener works, and gets a content
// manager of its own. Place it with WebviewOptions::adopt.
PendingView new_related_view(WebKitWebView* opener);

class Webview {
 public:
  ~Webview();
  Webview(const Webview&) = delete;
  Webview& operator=(const Webview&) = delete;

  const std::string& label() const { return label_; }
  const std::string& window_label() const { return window_label_; }
  WebKitWebView* native() const { return view_; }
  bool alive() const { return view_ != nullptr; }

  void navigate(const std::string& url);
  std::string url() const;
  std::string title() const;
  bool can_go_back() const;
  bool can_go_forward() const;
  void go_back();
  void go_forward();
  void reload();
  double zoom() const;
  void set_zoom(double factor);
  void set_bounds(const Rect& bounds);
  void set_visible(bool visible);
  void focus();
  // Runs a script in the page's main frame; `done` gets the JSON-serialised result or an error.
  void evaluate_script(const std::string& script,
                       std::function<void(std::expected<std::string, std::string>)> done = {});

 private:
  friend class Window;
  friend struct WindowSignals;
  Webview(std::string label, std::string window_label, WebKitWebView* view);
  std::string label_;
  std::string window_label_;
  WebKitWebView* view_;  // owned by the window's container
};

class Window {
 public:
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  const std::string& label() const { return label_; }
  GtkWindow* native() const { return window_; }
  AppHandle app() const;

  void show();
  void hide();
  void focus();
  void unminimize();
  bool is_visible() const;
  void set_title(const std::string& title);
  void set_fullscreen(bool full);
  // A short native notice over the window's content, on top of every webview, that no page
  // can draw over or take away; it goes after `shown_for`. A second notice replaces the first.
  void show_notice(const std::string& text, std::chrono::milliseconds shown_for);
  // Asks the window to close: the window-event handler sees CloseRequested and may prevent it.
  void close();
  // Destroys the window at once, without a close request.
  void destroy();

  Size inner_size() const;   // physical pixels
  double scale_factor() const;

  // A listener of this window's events, called after the application's window-event handler.
  void add_listener(std::function<void(Window&, WindowEvent&)> listener);

  // The window's webviews, in creation order.
  const std::vector<std::shared_ptr<Webview>>& webviews() const { return webviews_; }
  std::expected<std::shared_ptr<Webview>, std::string> add_webview(const WebviewOptions& options);

 private:
  friend struct WindowSignals;
  friend std::expected<std::shared_ptr<Window>, std::string> create_window(const AppHandle&, const WindowOptions&);
  Window(detail::AppCore& core, std::string label, GtkWindow* window, GtkWidget* container);
  bool alive() const { return !destroyed_; }
  void mark_destroyed();
  detail::AppCore& core_;
  std::string label_;
  GtkWindow* window_;
  GtkWidget* container_;  // a GtkOverlay; webviews are placed on it by margins
  std::vector<std::shared_ptr<Webview>> webviews_;
  std::vector<std::function<void(Window&, WindowEvent&)>> listeners_;
  Size last_size_{};
  bool resize_pending_ = false;
  bool destroyed_ = false;
  std::weak_ptr<Window> self_;
};

// UI thread: creates a window and registers it under its label.
std::expected<std::shared_ptr<Window>, std::string> create_window(const AppHandle& app,
                                                                  const WindowOptions& options);

}  // namespace fw
