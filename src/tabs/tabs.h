// Tab windows: their records, creation, bringing one to the front, the last service address.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "fw/app.h"
#include "fw/window.h"
#include "state/shell.h"

namespace shell {

struct NewTab {
  std::shared_ptr<fw::Window> window;
  std::shared_ptr<fw::Webview> content;
};

// Creates a tab window for `address`. `opened_by_page`: the tab answers a page's new-window
// request, so its content starts on about:blank and the engine loads the page into it; its
// content webview is then `requested_view`, the view the engine was given for the request.
std::expected<NewTab, std::string> create_tab(const fw::AppHandle& app, const std::string& address,
                                              bool opened_by_page = false, WebKitWebView* requested_view = nullptr);
void show_tab(const fw::AppHandle& app, std::optional<std::string> label = std::nullopt);
void open_service_link(const fw::AppHandle& app, const std::string& link);
void save_last_url(const fw::AppHandle& app, const std::string& address);
std::filesystem::path app_data_path(const fw::AppHandle& app, const std::string& file_name);

// The header webview may navigate to the header page only.
bool header_navigation_handler(std::string_view address);

std::optional<std::string> active_tab_label(const fw::AppHandle& app);
std::optional<std::string> current_tab_label(const TabsState& tabs);
TabRecord* find_tab(TabsState& tabs, std::string_view label);
void remove_tab_record(std::vector<TabRecord>& records, std::string_view label);

}  // namespace shell
