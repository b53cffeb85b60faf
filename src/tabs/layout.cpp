/*
 * Gathers a window's webview labels, size, scale and full-screen state, has
 * plan::tab_window_layout work out the placements, and applies them to the header and content
 * webviews. The first layout, later window events and explicit requests all go through
 * layout_tab_window, which keeps no state between calls.
 */
#include "tabs/layout.h"

#include <string>
#include <vector>

#include "plan/layout.h"
#include "platform/platform.h"

namespace shell {

void layout_tab_window(fw::Window& window) {
  const auto& webviews = window.webviews();
  // Must keep the order of `webviews`: the layout names header and content by index, and those
  // indexes are used on `webviews` below.
  std::vector<std::string> labels;
  labels.reserve(webviews.size());
  for (const auto& view : webviews) labels.push_back(view->label());
  fw::Size inner = window.inner_size();
  auto layout = plan::tab_window_layout({
      .label = window.label(),
      .webview_labels = labels,
      .scale_factor = window.scale_factor(),
      .inner_size = plan::PhysicalSize{inner.width, inner.height},
      .fullscreen = platform::is_fullscreen(window.label()),
  });
  if (!layout) return;
  auto place = [](fw::Webview& view, const plan::Placement& at) {
    view.set_bounds({at.position.x, at.position.y, at.size.width, at.size.height});
  };
  fw::Webview& header = *webviews[layout->header];
  // Without a header placement the header is hidden, not sized to nothing; the next layout that
  // has one shows it again.
  if (layout->header_placement) {
    header.set_visible(true);
    place(header, *layout->header_placement);
  } else {
    header.set_visible(false);
  }
  place(*webviews[layout->content], layout->content_placement);
}

void relayout_webview_window(const fw::AppHandle& app, const fw::Webview& webview) {
  if (auto window = app.window(webview.window_label())) layout_tab_window(*window);
}

void keep_window_laid_out(const fw::AppHandle& app, const fw::Webview& webview) {
  auto window = app.window(webview.window_label());
  if (!window) return;
  layout_tab_window(*window);
  // Each call adds another listener, so call this once per window. The lambda captures nothing and
  // uses the window it is handed.
  window->add_listener([](fw::Window& w, fw::WindowEvent& event) {
    if (event.kind == fw::WindowEvent::Kind::Resized || event.kind == fw::WindowEvent::Kind::ScaleFactorChanged) {
      layout_tab_window(w);
    }
  });
}

}  // namespace shell
