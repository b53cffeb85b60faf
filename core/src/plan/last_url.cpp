/*
 * Converts between an address and its one-member JSON text, reporting bad input in the return
 * value.
 */
#include "plan/last_url.h"

#include <nlohmann/json.hpp>

namespace plan {

std::expected<std::string, std::string> last_url_json(std::string_view address) {
  nlohmann::json json{{"url", address}};
  try {
    // With its default error handler dump() throws on bytes that are not UTF-8.
    return json.dump();
  } catch (const nlohmann::json::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
}

std::optional<std::string> read_last_url(std::string_view file_text) {
  auto json = nlohmann::json::parse(file_text, nullptr, /*allow_exceptions=*/false);
  // Failed parsing yields a discarded value, which is no object either.
  if (!json.is_object()) return std::nullopt;
  auto url = json.find("url");
  if (url == json.end() || !url->is_string()) return std::nullopt;
  return url->get<std::string>();
}

}  // namespace plan
