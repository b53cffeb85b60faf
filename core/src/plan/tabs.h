// Labels of tab windows and their webviews, and which tab counts as the current one.
#pragma once

#include <cstdint>
#include <optional>
#include <ranges>
#include <string>
#include <string_view>

namespace plan {

// What every header webview's label begins with.
inline constexpr std::string_view kHeaderLabelPrefix = "header-";

// Tabs and popups draw their numbers from one counter, so a number names one window per run.
std::string tab_label(std::uint32_t number);     // "tab-N": the window and its content webview
std::string header_label(std::uint32_t number);  // "header-N": the tab's header webview
std::string popup_label(std::uint32_t number);   // "popup-N": a popup window and its webview

// The tab a header webview belongs to: "tab-" followed by whatever follows "header-", verbatim
// (it need not be a number). None for a label that does not begin with "header-".
std::optional<std::string> tab_label_for_header(std::string_view webview_label);

// The current tab: the active label when a record carries exactly that label, else the newest
// record's label, else none. `records` are in creation order and each has a `label`.
template <std::ranges::forward_range Records>
std::optional<std::string> current_tab_label(const Records& records,
                                             const std::optional<std::string>& active_label) {
  if (active_label) {
    for (const auto& record : records) {
      if (record.label == *active_label) return *active_label;
    }
  }
  std::optional<std::string> newest;
  for (const auto& record : records) newest = record.label;
  return newest;
}

}  // namespace plan
