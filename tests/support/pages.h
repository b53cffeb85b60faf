// The stand-in service's HTML pages, kept as plain strings in one table.
#pragma once

#include <optional>
#include <string_view>

namespace standin::pages {

inline constexpr std::string_view kDashboardTitle = "Dashboard";
inline constexpr std::string_view kTitledTitle = "Stand-in titled page 7c1e";
inline constexpr std::string_view kSlowTitle = "Slow page";
inline constexpr std::string_view kBeforeUnloadTitle = "Unsaved changes";
inline constexpr std::string_view kPopupOpenerTitle = "Popup opener";
inline constexpr std::string_view kPopupChildTitle = "Popup child";
inline constexpr std::string_view kNotFoundTitle = "Not found";

// What the popup child posts to its opener; the opener then retitles itself
// "Child said: " followed by it, which a test can watch for.
inline constexpr std::string_view kPopupMessage = "hello from the child";

// Where the dashboard's links point.
inline constexpr std::string_view kForeignLink = "https://elsewhere.example/gallery";
inline constexpr std::string_view kSubPathLink = "/titled";
inline constexpr std::string_view kMailtoLink = "mailto:studio@elsewhere.example";
inline constexpr std::string_view kBlankTargetLink = "/titled";

// The page served at `path` for a GET, if it is one of the fixed pages.
std::optional<std::string_view> fixed_page(std::string_view path);

std::string_view slow_page();
std::string_view not_found_page();

}  // namespace standin::pages
