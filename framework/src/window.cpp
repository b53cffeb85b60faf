#include "fw/window.h"

#include <cmath>

#include "app_core.h"
#include "menu_native.h"
#include "rendering.h"
#include "text/window_title.h"

namespace fw {

// GTK signal handlers of a window; `data` is the Window, which outlives its GTK widget.
struct WindowSignals {
  static void deliver(Window& window, WindowEvent& event) {
    window.core_.emit_window_event(window, event);
    // A listener may add listeners; iterate over a copy.
    auto listeners = window.listeners_;
    for (auto& listener : listeners) listener(window, event);
  }
  static void emit(Window& window, WindowEvent::Kind kind) {
    WindowEvent event{kind};
    deliver(window, event);
  }
  static gboolean delete_event(GtkWidget*, GdkEvent*, gpointer data) {
    auto& window = *static_cast<Window*>(data);
    WindowEvent event{WindowEvent::Kind::CloseRequested};
    deliver(window, event);
    return event.prevented ? TRUE : FALSE;
  }
  static gboolean focus_in(GtkWidget*, GdkEvent*, gpointer data) {
    emit(*static_cast<Window*>(data), WindowEvent::Kind::Focused);
    return FALSE;
  }
  static gboolean focus_out(GtkWidget*, GdkEvent*, gpointer data) {
    emit(*static_cast<Window*>(data), WindowEvent::Kind::Unfocused);
    return FALSE;
  }
  static void destroy(GtkWidget*, gpointer data) { static_cast<Window*>(data)->mark_destroyed(); }
  // Size requests made during an allocation would be lost, so the Resized event is delivered
  // from an idle callback once the allocation is over; several allocations give one event.
  static void size_allocate(GtkWidget*, GdkRectangle* allocation, gpointer data) {
    auto& window = *static_cast<Window*>(data);
    Size size{static_cast<std::uint32_t>(allocation->width), static_cast<std::uint32_t>(allocation->height)};
    if (size.width == window.last_size_.width && size.height == window.last_size_.height) return;
    window.last_size_ = size;
    if (window.resize_pending_) return;
    window.resize_pending_ = true;
    auto self = std::make_unique<std::weak_ptr<Window>>(window.self_);
    g_idle_add_full(G_PRIORITY_HIGH_IDLE, deliver_resize, self.release(), free_weak_window);
  }
  static gboolean deliver_resize(gpointer data) {
    if (auto window = static_cast<std::weak_ptr<Window>*>(data)->lock()) {
      window->resize_pending_ = false;
      if (window->alive()) emit(*window, WindowEvent::Kind::Resized);
    }
    return G_SOURCE_REMOVE;
  }
  static void free_weak_window(gpointer data) { std::unique_ptr<std::weak_ptr<Window>> owned(static_cast<std::weak_ptr<Window>*>(data)); }
  static void scale_changed(GObject*, GParamSpec*, gpointer data) {
    emit(*static_cast<Window*>(data), WindowEvent::Kind::ScaleFactorChanged);
  }
};

Window::Window(detail::AppCore& core, std::string label, GtkWindow* window, GtkWidget* container)
    : core_(core), label_(std::move(label)), window_(window), container_(container) {
  // Both widgets are referenced: a destroyed GTK window frees its children with it, and the
  // handlers connected on them must still be disconnected here.
  g_object_ref(window_);
  g_object_ref(container_);
}

Window::~Window() {
  // The GTK window may also outlive this object (an application torn down with windows open).
  g_signal_handlers_disconnect_by_data(window_, this);
  g_signal_handlers_disconnect_by_data(container_, this);
  g_object_unref(container_);
  g_object_unref(window_);
}

AppHandle Window::app() const { return core_.handle(); }

void Window::add_listener(std::function<void(Window&, WindowEvent&)> listener) {
  listeners_.push_back(std::move(listener));
}

void Window::mark_destroyed() {
  if (destroyed_) return;
  // Keep the object alive while its destruction is reported and it leaves the registry.
  std::shared_ptr<Window> keep;
  for (const auto& w : core_.windows) {
    if (w.get() == this) keep = w;
  }
  destroyed_ = true;
  for (const auto& view : webviews_) view->view_ = nullptr;
  WindowSignals::emit(*this, WindowEvent::Kind::Destroyed);
  core_.forget_window(*this);
}

void Window::show() {
  // Only the window itself: its children keep the visibility the layout gave them (a header
  // hidden over a full-screen page stays hidden).
  if (alive()) gtk_widget_show(GTK_WIDGET(window_));
}
void Window::hide() {
  if (alive()) gtk_widget_hide(GTK_WIDGET(window_));
}
void Window::focus() {
  if (alive()) gtk_window_present(window_);
}
void Window::unminimize() {
  if (alive()) gtk_window_deiconify(window_);
}
bool Window::is_visible() const { return alive() && gtk_widget_get_visible(GTK_WIDGET(window_)); }
// A title comes from a page as often as not: what the window manager is given is made safe first.
void Window::set_title(const std::string& title) {
  if (alive()) gtk_window_set_title(window_, text::window_title(title).c_str());
}
void Window::set_fullscreen(bool full) {
  if (!alive()) return;
  if (full) {
    gtk_window_fullscreen(window_);
  } else {
    gtk_window_unfullscreen(window_);
  }
}
void Window::close() {
  if (alive()) gtk_window_close(window_);
}
void Window::destroy() {
  if (alive()) gtk_widget_destroy(GTK_WIDGET(window_));
}

Size Window::inner_size() const {
  if (!alive()) return {};
  GtkAllocation allocation;
  gtk_widget_get_allocation(container_, &allocation);
  double scale = scale_factor();
  return {static_cast<std::uint32_t>(std::lround(std::max(0, allocation.width) * scale)),
          static_cast<std::uint32_t>(std::lround(std::max(0, allocation.height) * scale))};
}

double Window::scale_factor() const {
  return alive() ? gtk_widget_get_scale_factor(GTK_WIDGET(window_)) : 1.0;
}

std::expected<std::shared_ptr<Webview>, std::string> Window::add_webview(const WebviewOptions& options) {
  if (destroyed_) return std::unexpected("the window is gone");
  for (const auto& w : core_.windows) {
    for (const auto& v : w->webviews()) {
      if (v->label() == options.label) return std::unexpected("a webview labelled " + options.label + " already exists");
    }
  }
  GtkWidget* widget;
  if (options.adopt) {
    widget = GTK_WIDGET(options.adopt);
  } else if (options.related_to || !options.process_group.empty()) {
    WebKitWebView* related = options.related_to ? options.related_to : core_.process_group_view(options.process_group);
    widget = GTK_WIDGET(new_related_view(related).release());
    g_object_force_floating(G_OBJECT(widget));  // the container below takes the one reference
  } else {
    WebKitUserContentManager* manager = webkit_user_content_manager_new();
    widget = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", core_.web_context,
                                     "user-content-manager", manager, nullptr));
    g_object_unref(manager);  // the view holds it
    detail::apply_rendering_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(widget)));
  }
  auto* view = WEBKIT_WEB_VIEW(widget);
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
  std::shared_ptr<Webview> webview(new Webview(options.label, label_, view));
  webview->set_bounds(options.bounds);
  gtk_widget_set_halign(widget, GTK_ALIGN_START);
  gtk_widget_set_valign(widget, GTK_ALIGN_START);
  gtk_overlay_add_overlay(GTK_OVERLAY(container_), widget);
  gtk_widget_show(widget);
  webviews_.push_back(webview);
  for (auto& hook : core_.webview_created_hooks) hook(*webview, content);
  if (!options.url.empty()) webview->navigate(options.url);
  return webview;
}

void ViewUnref::operator()(WebKitWebView* view) const {
  // A view that never reached a window is destroyed here; one that did lives on in its window.
  if (!gtk_widget_get_parent(GTK_WIDGET(view))) gtk_widget_destroy(GTK_WIDGET(view));
  g_object_unref(view);
}

PendingView new_related_view(WebKitWebView* opener) {
  // A related view must share its opener's settings: with settings of its own it would change
  // those of the web process that both use.
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  GtkWidget* widget = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", opener, "settings",
                                              webkit_web_view_get_settings(opener), "user-content-manager", manager,
                                              nullptr));
  g_object_unref(manager);  // the view holds it
  return PendingView(WEBKIT_WEB_VIEW(g_object_ref_sink(widget)));
}

WebKitSettings* process_group_settings(const AppHandle& app, const std::string& group) {
  return webkit_web_view_get_settings(app.core().process_group_view(group));
}

std::expected<std::shared_ptr<Window>, std::string> create_window(const AppHandle& app, const WindowOptions& options) {
  auto& core = app.core();
  if (app.window(options.label)) return std::unexpected("a window labelled " + options.label + " already exists");
  GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  auto* gtk_window = GTK_WINDOW(widget);
  gtk_window_set_title(gtk_window, text::window_title(options.title).c_str());
  // The application's menu bar, when there is one, sits above the overlay that holds the
  // webviews; the overlay is the window's content area.
  GtkWidget* frame = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  GtkWidget* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay), gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
  gtk_box_pack_end(GTK_BOX(frame), overlay, TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(widget), frame);

  std::shared_ptr<Window> window(new Window(core, options.label, gtk_window, overlay));
  window->self_ = window;
  g_signal_connect(widget, "delete-event", G_CALLBACK(WindowSignals::delete_event), window.get());
  g_signal_connect(widget, "focus-in-event", G_CALLBACK(WindowSignals::focus_in), window.get());
  g_signal_connect(widget, "focus-out-event", G_CALLBACK(WindowSignals::focus_out), window.get());
  g_signal_connect(widget, "destroy", G_CALLBACK(WindowSignals::destroy), window.get());
  g_signal_connect(overlay, "size-allocate", G_CALLBACK(WindowSignals::size_allocate), window.get());
  g_signal_connect(widget, "notify::scale-factor", G_CALLBACK(WindowSignals::scale_changed), window.get());
  core.register_window(window);
  detail::attach_app_menu(core, *window);
  // The sizes asked for are the content area's; a menu bar comes on top of them.
  int bar = detail::menu_bar_height(*window);
  gtk_window_set_default_size(gtk_window, static_cast<int>(options.width), static_cast<int>(options.height) + bar);
  if (options.min_width > 0 || options.min_height > 0) {
    gtk_widget_set_size_request(widget, static_cast<int>(options.min_width), static_cast<int>(options.min_height) + bar);
  }
  gtk_widget_show_all(frame);
  if (options.visible) gtk_widget_show(widget);
  return window;
}

// ---- Webview ----

Webview::Webview(std::string label, std::string window_label, WebKitWebView* view)
    : label_(std::move(label)), window_label_(std::move(window_label)), view_(view) {}

Webview::~Webview() = default;

void Webview::navigate(const std::string& url) {
  if (view_) webkit_web_view_load_uri(view_, url.c_str());
}
std::string Webview::url() const {
  const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
  return uri ? uri : "";
}
std::string Webview::title() const {
  const char* title = view_ ? webkit_web_view_get_title(view_) : nullptr;
  return title ? title : "";
}
bool Webview::can_go_back() const { return view_ && webkit_web_view_can_go_back(view_); }
bool Webview::can_go_forward() const { return view_ && webkit_web_view_can_go_forward(view_); }
void Webview::go_back() {
  if (view_) webkit_web_view_go_back(view_);
}
void Webview::go_forward() {
  if (view_) webkit_web_view_go_forward(view_);
}
void Webview::reload() {
  if (view_) webkit_web_view_reload(view_);
}
double Webview::zoom() const { return view_ ? webkit_web_view_get_zoom_level(view_) : 1.0; }
void Webview::set_zoom(double factor) {
  if (view_) webkit_web_view_set_zoom_level(view_, factor);
}
void Webview::set_bounds(const Rect& bounds) {
  if (!view_) return;
  auto* widget = GTK_WIDGET(view_);
  gtk_widget_set_margin_start(widget, static_cast<int>(std::lround(bounds.x)));
  gtk_widget_set_margin_top(widget, static_cast<int>(std::lround(bounds.y)));
  gtk_widget_set_size_request(widget, static_cast<int>(std::lround(std::max(0.0, bounds.width))),
                              static_cast<int>(std::lround(std::max(0.0, bounds.height))));
}
void Webview::focus() {
  if (view_) gtk_widget_grab_focus(GTK_WIDGET(view_));
}
void Webview::set_visible(bool visible) {
  if (view_) gtk_widget_set_visible(GTK_WIDGET(view_), visible);
}

namespace {
struct ScriptDone {
  std::function<void(std::expected<std::string, std::string>)> done;
};

void on_script_finished(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<ScriptDone> pending(static_cast<ScriptDone*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (!value) {
    std::string message = error ? error->message : "script failed";
    if (error) g_error_free(error);
    if (pending->done) pending->done(std::unexpected(message));
    return;
  }
  char* json = jsc_value_to_json(value, 0);
  std::string text = json ? json : "null";
  g_free(json);
  g_object_unref(value);
  if (pending->done) pending->done(text);
}
}  // namespace

void Webview::evaluate_script(const std::string& script,
                              std::function<void(std::expected<std::string, std::string>)> done) {
  if (!view_) {
    if (done) done(std::unexpected("the webview is gone"));
    return;
  }
  auto pending = std::make_unique<ScriptDone>(ScriptDone{std::move(done)});
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, on_script_finished, pending.release());
}

}  // namespace fw
