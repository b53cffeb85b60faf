/*
 * Builds the header's state, tells whether it differs from the one shown, and turns it into a
 * script call. apply_header_state_script relies on serialize_header_state and passes its error on.
 */
#include "plan/header_state.h"

#include <nlohmann/json.hpp>

namespace plan {

HeaderState header_state_for(const PageSnapshot& snapshot, TitleAndHost title_and_host) {
  return {
      .title = std::move(title_and_host.title),
      .host = std::move(title_and_host.host),
      .url = snapshot.url,
      .loading = snapshot.loading,
      .canGoBack = snapshot.canGoBack,
      .canGoForward = snapshot.canGoForward,
  };
}

bool header_changed(const std::optional<HeaderState>& shown, const HeaderState& fresh) {
  return !shown || *shown != fresh;
}

std::expected<std::string, std::string> serialize_header_state(const HeaderState& state) {
  // The ordered variant keeps insertion order; plain nlohmann::json would sort the keys.
  nlohmann::ordered_json json;
  json["title"] = state.title;
  json["host"] = state.host ? nlohmann::ordered_json(*state.host) : nlohmann::ordered_json(nullptr);
  json["url"] = state.url;
  json["loading"] = state.loading;
  json["canGoBack"] = state.canGoBack;
  json["canGoForward"] = state.canGoForward;
  try {
    // dump() throws on invalid UTF-8, which becomes the error value here.
    return json.dump();
  } catch (const nlohmann::ordered_json::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
}

std::expected<std::string, std::string> apply_header_state_script(const HeaderState& state) {
  auto json = serialize_header_state(state);
  if (!json) return std::unexpected(std::move(json.error()));
  // The JSON text serves directly as the JavaScript argument, so it needs no further quoting.
  return "window.applyHeaderState && window.applyHeaderState(" + *json + ")";
}

}  // namespace plan
