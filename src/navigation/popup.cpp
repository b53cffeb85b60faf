#include "navigation/popup.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "navigation/navigation.h"
#include "state/shell.h"
#include "tabs/handlers.h"
#include "tabs/page_dialogs.h"
#include "tabs/tabs.h"

namespace shell {
namespace {

constexpr const char* kProductName = "Brannowick";
constexpr WindowFeatures::Extent kDefaultPopupSize{800, 600};

struct FeaturesRead {
  WebKitWebView* view;  // a reference of its own
  FeaturesSlot slot;
};

gboolean read_features(gpointer data) {
  std::unique_ptr<FeaturesRead> read(static_cast<FeaturesRead*>(data));
  if (!*read->slot) *read->slot = features_of(read->view);
  g_object_unref(read->view);
  return G_SOURCE_REMOVE;
}

// The work area of the monitor a page's window would appear on: the one at the asked
// position, else the primary one.
std::optional<GdkRectangle> work_area_for(const WindowFeatures& features) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return std::nullopt;
  GdkMonitor* monitor = features.position
                            ? gdk_display_get_monitor_at_point(display, features.position->x, features.position->y)
                            : gdk_display_get_primary_monitor(display);
  if (!monitor) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return std::nullopt;
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  if (area.width <= 0 || area.height <= 0) return std::nullopt;
  return area;
}

// A page asks for any size and any place: its window gets no more than the work area of the
// monitor, menu bar included, and lies wholly inside it.
WindowFeatures::Extent content_size_within(const WindowFeatures& features, const GdkRectangle& area) {
  WindowFeatures::Extent size = features.size.value_or(kDefaultPopupSize);
  return {std::clamp(size.width, 1, area.width), std::clamp(size.height, 1, area.height)};
}

void keep_within(GtkWindow* window, const WindowFeatures& features, const GdkRectangle& area) {
  int width = 0, height = 0;
  gtk_window_get_default_size(window, &width, &height);
  // The window is never smaller than what it holds needs (a menu bar, for one).
  GtkRequisition least{};
  gtk_widget_get_preferred_size(GTK_WIDGET(window), &least, nullptr);
  width = std::clamp(std::max(width, least.width), 1, area.width);
  height = std::clamp(std::max(height, least.height), 1, area.height);
  gtk_window_set_default_size(window, width, height);
  if (!features.position) return;
  gtk_window_move(window, std::clamp(features.position->x, area.x, area.x + area.width - width),
                  std::clamp(features.position->y, area.y, area.y + area.height - height));
}

}  // namespace

WindowFeatures features_of(WebKitWebView* view) {
  GdkRectangle geometry{};
  webkit_window_properties_get_geometry(webkit_web_view_get_window_properties(view), &geometry);
  WindowFeatures features;
  // What the page did not ask for is still zero here (see read_features_soon).
  if (geometry.width > 0 || geometry.height > 0) {
    features.size = WindowFeatures::Extent{geometry.width > 0 ? geometry.width : kDefaultPopupSize.width,
                                           geometry.height > 0 ? geometry.height : kDefaultPopupSize.height};
  }
  if (geometry.x != 0 || geometry.y != 0) features.position = WindowFeatures::Point{geometry.x, geometry.y};
  return features;
}

// The engine writes the page's window features into the new view's properties as soon as
// "create" has returned, and later overwrites them with the window rectangle it works out
// itself (at least 100 x 100, also when the page asked for no size). The first main-loop turn
// after "create" sees the page's own request; nothing the engine sends later runs before a
// high-priority idle.
FeaturesSlot read_features_soon(WebKitWebView* view) {
  auto slot = std::make_shared<std::optional<WindowFeatures>>();
  auto read = std::make_unique<FeaturesRead>(FeaturesRead{WEBKIT_WEB_VIEW(g_object_ref(view)), slot});
  g_idle_add_full(G_PRIORITY_HIGH, read_features, read.release(), nullptr);
  return slot;
}

std::expected<void, std::string> open_popup(const fw::AppHandle& app, const WindowFeatures& features,
                                            fw::PendingView view) {
  const auto area = work_area_for(features);
  Shell& shell = get_shell_state(app);
  std::uint32_t number;
  {
    auto tabs = lock_tabs_state(shell);
    number = ++tabs->next_tab_number;
  }
  const std::string label = "popup-" + std::to_string(number);
  const auto size = area ? content_size_within(features, *area) : features.size.value_or(kDefaultPopupSize);
  auto window = fw::create_window(app, {.label = label,
                                        .title = kProductName,
                                        .width = static_cast<double>(size.width),
                                        .height = static_cast<double>(size.height),
                                        .visible = false});
  if (!window) return std::unexpected(window.error());
  auto content = (*window)->add_webview({.label = label, .adopt = view.get()});
  if (!content) return std::unexpected(content.error());
  if (area) {
    keep_within((*window)->native(), features, *area);
  } else if (features.position) {
    gtk_window_move((*window)->native(), features.position->x, features.position->y);
  }
  // A popup's one webview fills its window and follows its size.
  gtk_widget_set_halign(GTK_WIDGET(view.get()), GTK_ALIGN_FILL);
  gtk_widget_set_valign(GTK_WIDGET(view.get()), GTK_ALIGN_FILL);
  configure_content_webview(app, **content);
  (*window)->show();
  (*window)->focus();
  install_permission_guard(app, **content, shell.config.origin_hosts);
  install_page_dialog_guard(app, **content, shell.config.origin_hosts);
  install_fullscreen_tracker(**content, *window);
  track_loading(**content);
  return {};
}

}  // namespace shell
