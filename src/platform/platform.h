// The shell's one road onto the UI thread, the process-wide label registries, and bounded
// reads of a webview's state.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "fw/app.h"
#include "fw/window.h"
#include "plan/header_state.h"

namespace shell::platform {

using plan::PageSnapshot;

enum class HistoryStep { Back, Forward, Reload };

// Stores the application handle once; a later call keeps the first.
void install(const fw::AppHandle& app);
// The installed handle, or null before `install`. Never blocks.
const fw::AppHandle* app_handle();

// Runs `job` on the UI thread without waiting for it (at once when called there).
void on_main_thread(std::function<void()> job);

// The job that shows a new window, then gives it the keyboard focus.
void present_window(std::shared_ptr<fw::Window> window);

void set_loading(std::string_view label, bool loading);
bool is_loading(std::string_view label);
void set_fullscreen_label(std::string_view label, bool full);
bool is_fullscreen(std::string_view label);
void forget_webview_label(std::string_view label);

// None when no answer came within 500 ms.
std::optional<PageSnapshot> query_page_snapshot(const std::shared_ptr<fw::Webview>& webview);
// None when no answer came within 200 ms or the read failed.
std::optional<double> query_zoom_factor(const std::shared_ptr<fw::Webview>& webview);
// Posts the step to the UI thread; the error is a failure to post.
std::expected<void, std::string> webview_history_step(const std::shared_ptr<fw::Webview>& webview, HistoryStep step);
void force_reload(const std::shared_ptr<fw::Webview>& webview);

}  // namespace shell::platform
