/*
 * Looks up a header action by its text name in a fixed table.
 */
#include "plan/header_action.h"

#include <array>
#include <utility>

namespace plan {

std::optional<HeaderAction> parse_header_action(std::string_view name) {
  // The size is spelled out, so a new action needs both a row here and a larger count.
  static constexpr std::array<std::pair<std::string_view, HeaderAction>, 6> kActions{{
      {"back", HeaderAction::back},
      {"forward", HeaderAction::forward},
      {"home", HeaderAction::home},
      {"reload", HeaderAction::reload},
      {"copyLink", HeaderAction::copy_link},
      {"openInBrowser", HeaderAction::open_in_browser},
  }};
  for (const auto& [text, action] : kActions) {
    if (name == text) return action;
  }
  return std::nullopt;
}

}  // namespace plan
