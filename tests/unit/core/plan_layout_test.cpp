/*
 * Checks the geometry of a tab window: a header band 38 logical pixels high above the content.
 * tab_window_layout picks the two webviews by label, divides the physical inner size by the scale
 * factor, and returns list indexes with a placement for each. It gives no layout when a webview or
 * the size is missing. All inputs are plain facts, so no real window is needed.
 */
#include "plan/layout.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace plan {
namespace {

// The content comes first and the header second, so the expected indexes are content 0 and header
// 1.
const std::vector<std::string> kTabWebviews = {"tab-1", "header-1"};

TabWindowFacts tab_window(PhysicalSize inner, double scale, bool fullscreen = false) {
  return {.label = "tab-1",
          .webview_labels = kTabWebviews,
          .scale_factor = scale,
          .inner_size = inner,
          .fullscreen = fullscreen};
}

// 2160 / 1.5 = 1440 wide and 1350 / 1.5 = 900 high; the band takes 38 and leaves 862 for the
// content.
TEST(TabWindowLayout, PlacesHeaderBandAboveContentInLogicalPixels) {
  auto layout = tab_window_layout(tab_window({2160, 1350}, 1.5));
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->header, 1u);
  EXPECT_EQ(layout->content, 0u);
  EXPECT_EQ(layout->header_placement, (Placement{{0, 0}, {1440, 38}}));
  EXPECT_EQ(layout->content_placement, (Placement{{0, 38}, {1440, 862}}));
}

// 1001 / 2 = 500.5 and 701 / 2 - 38 = 312.5. Rounding at either step would change these values.
TEST(TabWindowLayout, KeepsFractionalLogicalSizesUnrounded) {
  auto layout = tab_window_layout(tab_window({1001, 701}, 2.0));
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->header_placement, (Placement{{0, 0}, {500.5, 38}}));
  EXPECT_EQ(layout->content_placement, (Placement{{0, 38}, {500.5, 312.5}}));
}

// A height of 20 would leave 20 - 38 = -18, which is clamped to 0. The header keeps its full 38
// even when the window is shorter than that.
TEST(TabWindowLayout, ContentHeightNeverGoesNegative) {
  struct Case {
    PhysicalSize inner;
    double content_height;
  };
  for (auto [inner, content_height] : {Case{{0, 0}, 0}, Case{{800, 20}, 0}, Case{{800, 38}, 0},
                                       Case{{800, 39}, 1}}) {
    SCOPED_TRACE(inner.height);
    auto layout = tab_window_layout(tab_window(inner, 1.0));
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->header_placement->size, (LogicalSize{double(inner.width), 38}));
    EXPECT_EQ(layout->content_placement, (Placement{{0, 38}, {double(inner.width), content_height}}));
  }
}

// In full screen the header has no placement at all, which differs from one of zero height, and
// the content starts at 0 instead of 38. The second half shows that the same window outside full
// screen gets its band back.
TEST(TabWindowLayout, FullScreenHidesHeaderAndGivesContentTheWholeWindow) {
  auto full = tab_window_layout(tab_window({2160, 1350}, 1.5, /*fullscreen=*/true));
  ASSERT_TRUE(full);
  EXPECT_FALSE(full->header_placement);
  EXPECT_EQ(full->content_placement, (Placement{{0, 0}, {1440, 900}}));

  auto back = tab_window_layout(tab_window({2160, 1350}, 1.5, /*fullscreen=*/false));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->header_placement, (Placement{{0, 0}, {1440, 38}}));
  EXPECT_EQ(back->content_placement, (Placement{{0, 38}, {1440, 862}}));
}

// The scale is a divisor, so zero, NaN or infinity would spoil the sizes. With 1 in its place, 800
// physical pixels leave 762 for the content.
TEST(TabWindowLayout, UnreadableOrImpossibleScaleCountsAsOne) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  for (std::optional<double> scale : {std::optional<double>{}, std::optional(0.0),
                                      std::optional(-2.0), std::optional(nan), std::optional(inf)}) {
    SCOPED_TRACE(scale ? std::to_string(*scale) : "unread");
    TabWindowFacts window = tab_window({1200, 800}, 1.0);
    window.scale_factor = scale;
    auto layout = tab_window_layout(window);
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->content_placement, (Placement{{0, 38}, {1200, 762}}));
  }
}

// The header needs the exact prefix "header-", and the content must carry the window's whole
// label: "tab-10" does not serve for "tab-1".
TEST(TabWindowLayout, LeavesWindowAloneWithoutItsTwoWebviewsOrItsSize) {
  struct Case {
    const char* name;
    std::string window_label;
    std::vector<std::string> webviews;
    bool inner_size_read;
  };
  const Case cases[] = {
      {"popup window", "popup-2", {"popup-2"}, true},
      {"no header webview", "tab-1", {"tab-1"}, true},
      {"prefix without dash", "tab-1", {"tab-1", "header1"}, true},
      {"prefix in other case", "tab-1", {"tab-1", "Header-1"}, true},
      {"no webview labelled like the window", "tab-1", {"tab-10", "header-1"}, true},
      {"inner size unreadable", "tab-1", {"tab-1", "header-1"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TabWindowFacts window{.label = c.window_label, .webview_labels = c.webviews, .scale_factor = 1.0};
    if (c.inner_size_read) window.inner_size = PhysicalSize{1440, 900};
    EXPECT_FALSE(tab_window_layout(window));
  }
}

// Both roles have two candidates here, and the lower index wins. The bare "header-" is enough for
// a header, as the rest of its label is not compared with the window's.
TEST(TabWindowLayout, PlacesOnlyTheFirstHeaderAndFirstContentInListOrder) {
  const std::vector<std::string> webviews = {"header-", "tab-3", "header-3", "tab-3"};
  TabWindowFacts window{.label = "tab-3", .webview_labels = webviews, .scale_factor = 1.0,
                        .inner_size = PhysicalSize{1440, 900}};
  auto layout = tab_window_layout(window);
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->header, 0u);
  EXPECT_EQ(layout->content, 1u);
}

// 2880 / 2 = 1440. Without a scale the width is taken as it is, and without a size the result is
// 1440 whatever the scale.
TEST(InitialHeaderWidth, IsLogicalInnerWidthOrTheBuiltWidth) {
  EXPECT_EQ(initial_header_width(PhysicalSize{2880, 1800}, 2.0), 1440);
  EXPECT_EQ(initial_header_width(PhysicalSize{1000, 600}, std::nullopt), 1000);
  EXPECT_EQ(initial_header_width(std::nullopt, 2.0), 1440);
}

}  // namespace
}  // namespace plan
