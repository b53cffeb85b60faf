// Where the two webviews of a tab window go: the header band across the top and the content
// below it, or the content alone while it shows an element in full screen.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace plan {

// Height of the header band, in logical pixels. The header page is laid out for exactly this.
inline constexpr int HEADER_HEIGHT = 38;

struct LogicalSize {
  double width = 0;
  double height = 0;
  friend bool operator==(const LogicalSize&, const LogicalSize&) = default;
};

// A new tab window is built with this inner size and can shrink no further than the minimum.
inline constexpr LogicalSize TAB_INNER_SIZE{1440, 900};
inline constexpr LogicalSize TAB_MIN_INNER_SIZE{960, 600};

struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct LogicalPoint {
  double x = 0;
  double y = 0;
  friend bool operator==(const LogicalPoint&, const LogicalPoint&) = default;
};

struct Placement {
  LogicalPoint position;
  LogicalSize size;
  friend bool operator==(const Placement&, const Placement&) = default;
};

// What the window reports at the moment of a layout. A read that failed is std::nullopt.
struct TabWindowFacts {
  std::string_view label;                      // the window's label, tab-N
  std::span<const std::string> webview_labels; // the window's webviews, in the framework's order
  std::optional<double> scale_factor;
  std::optional<PhysicalSize> inner_size;
  bool fullscreen = false;                     // the label is in fullscreen_labels
};

// The requests of one layout, all in logical pixels. The caller applies them in this order,
// ignoring a failed request and going on with the next:
//   header_placement present: show the header, move it, size it; absent: hide the header;
//   then move the content, size it.
struct TabLayout {
  std::size_t header = 0;   // index of the header webview in webview_labels
  std::size_t content = 0;  // index of the content webview in webview_labels
  std::optional<Placement> header_placement;
  Placement content_placement;
};

// The layout of a tab window, or std::nullopt when the window must be left as it is: no
// webview labelled "header-...", no webview labelled like the window, or no inner size.
std::optional<TabLayout> tab_window_layout(const TabWindowFacts& window);

// The header's width when it is first attached, before the first layout places it.
double initial_header_width(std::optional<PhysicalSize> inner_size,
                            std::optional<double> scale_factor);

}  // namespace plan
