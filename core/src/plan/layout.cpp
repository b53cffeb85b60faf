#include "plan/layout.h"

#include "plan/tabs.h"

#include <algorithm>
#include <cmath>

namespace plan {
namespace {

std::optional<std::size_t> find_header_webview(std::span<const std::string> labels) {
  // A label of at least the prefix's length that begins with it: the prefix test says both.
  auto it = std::ranges::find_if(labels, [](const std::string& label) {
    return label.starts_with(kHeaderLabelPrefix);
  });
  if (it == labels.end()) return std::nullopt;
  return static_cast<std::size_t>(it - labels.begin());
}

std::optional<std::size_t> find_content_webview(std::span<const std::string> labels,
                                                std::string_view window_label) {
  auto it = std::ranges::find(labels, window_label);
  if (it == labels.end()) return std::nullopt;
  return static_cast<std::size_t>(it - labels.begin());
}

// A failed read counts as 1.0. So does a factor no window can have (zero, negative, NaN or
// infinite): dividing by it would hand the toolkit sizes it cannot represent.
double usable_scale(std::optional<double> scale_factor) {
  if (!scale_factor || !std::isfinite(*scale_factor) || *scale_factor <= 0) return 1.0;
  return *scale_factor;
}

// Physical pixels to logical ones, unrounded.
LogicalSize logical_size(PhysicalSize inner, double scale) {
  return {inner.width / scale, inner.height / scale};
}

}  // namespace

std::optional<TabLayout> tab_window_layout(const TabWindowFacts& window) {
  auto header = find_header_webview(window.webview_labels);
  if (!header) return std::nullopt;
  auto content = find_content_webview(window.webview_labels, window.label);
  if (!content) return std::nullopt;
  double scale = usable_scale(window.scale_factor);
  if (!window.inner_size) return std::nullopt;
  auto [w, h] = logical_size(*window.inner_size, scale);

  TabLayout layout{.header = *header, .content = *content};
  if (window.fullscreen) {
    layout.content_placement = {{0, 0}, {w, h}};
    return layout;
  }
  layout.header_placement = Placement{{0, 0}, {w, double{HEADER_HEIGHT}}};
  layout.content_placement = {{0, double{HEADER_HEIGHT}}, {w, std::max(h - HEADER_HEIGHT, 0.0)}};
  return layout;
}

double initial_header_width(std::optional<PhysicalSize> inner_size,
                            std::optional<double> scale_factor) {
  if (!inner_size) return TAB_INNER_SIZE.width;
  return logical_size(*inner_size, usable_scale(scale_factor)).width;
}

}  // namespace plan
