/*
 * Builds labels as a prefix plus a decimal number, and turns a header's label into its tab's by
 * swapping the prefix.
 */
#include "plan/tabs.h"

namespace plan {
namespace {

constexpr std::string_view kTabPrefix = "tab-";
constexpr std::string_view kPopupPrefix = "popup-";

std::string numbered(std::string_view prefix, std::uint32_t number) {
  return std::string(prefix) + std::to_string(number);
}

}  // namespace

std::string tab_label(std::uint32_t number) { return numbered(kTabPrefix, number); }
std::string header_label(std::uint32_t number) { return numbered(kHeaderLabelPrefix, number); }
std::string popup_label(std::uint32_t number) { return numbered(kPopupPrefix, number); }

std::optional<std::string> tab_label_for_header(std::string_view webview_label) {
  if (!webview_label.starts_with(kHeaderLabelPrefix)) return std::nullopt;
  // "header-7" gives "tab-7", and a bare "header-" gives "tab-".
  return std::string(kTabPrefix) + std::string(webview_label.substr(kHeaderLabelPrefix.size()));
}

}  // namespace plan
