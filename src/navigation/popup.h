// Popup windows: what a page asks of the window it opens, and the window it gets, kept inside
// the work area of its monitor.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include <webkit2/webkit2.h>

#include "fw/app.h"
#include "fw/window.h"

namespace shell {

// What a page asked of the window it opens (logical pixels).
struct WindowFeatures {
  struct Point {
    int x = 0, y = 0;
  };
  struct Extent {
    int width = 0, height = 0;
  };
  std::optional<Point> position;
  std::optional<Extent> size;
};

// What the page asked for, as read right after the engine took the view; empty until then.
using FeaturesSlot = std::shared_ptr<std::optional<WindowFeatures>>;

// UI thread, in the engine's "create": reads the page's request into the slot it returns once
// the engine has written it, before anything the engine sends later can overwrite it.
FeaturesSlot read_features_soon(WebKitWebView* view);
// The features the view's properties hold now.
WindowFeatures features_of(WebKitWebView* view);

// UI thread: a popup window for the view, sized and placed as the page asked within the work area.
std::expected<void, std::string> open_popup(const fw::AppHandle& app, const WindowFeatures& features,
                                            fw::PendingView view);

}  // namespace shell
