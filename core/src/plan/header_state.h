// The state a header page shows for its tab, derived from one reading of the content webview,
// and the script calls that hand it to the page.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace plan {

// One reading of a content or popup webview. A failed read gives the empty text or false.
struct PageSnapshot {
  std::string url;
  std::string title;
  bool loading = false;
  bool canGoBack = false;
  bool canGoForward = false;
};

// What the header page shows. Fields in the order of the JSON keys.
struct HeaderState {
  std::string title;
  std::optional<std::string> host;  // the foreign-host chip; absent for service and shell pages
  std::string url;
  bool loading = false;
  bool canGoBack = false;
  bool canGoForward = false;
  friend bool operator==(const HeaderState&, const HeaderState&) = default;
};

// The URL policy's answer for a page: the title to show (the document title or its fallback)
// and the host chip.
struct TitleAndHost {
  std::string title;
  std::optional<std::string> host;
  friend bool operator==(const TitleAndHost&, const TitleAndHost&) = default;
};

// The header state for a snapshot, with title and host as the URL policy decided them for the
// snapshot's url and title; url and the three flags are the snapshot's own.
HeaderState header_state_for(const PageSnapshot& snapshot, TitleAndHost title_and_host);

// A state must be pushed when none was pushed yet or any of the six fields differs.
bool header_changed(const std::optional<HeaderState>& shown, const HeaderState& fresh);

// Compact JSON, keys in field order, host as null when absent. Fails on text that is not
// UTF-8, which no JSON string can carry.
std::expected<std::string, std::string> serialize_header_state(const HeaderState& state);

// The script that shows a state in the header page; harmless before the page defines the hook.
std::expected<std::string, std::string> apply_header_state_script(const HeaderState& state);

// The script that tells the header page the link is on the clipboard.
inline constexpr std::string_view CONFIRM_COPIED_SCRIPT =
    "window.confirmCopied && window.confirmCopied()";

}  // namespace plan
