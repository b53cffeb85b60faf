/*
 * Builds the request for a pairing code and turns the answer into the code or a text for the user.
 * pairing_answer settles the status first, then parses the body and hands the value to
 * parse_pairing_code, which probes it with find_member_path.
 */
#include "bridge/pairing.h"

#include <initializer_list>

namespace bridge {
namespace {

using nlohmann::json;

// A JSON Pointer look-up (RFC 6901) for pointers whose tokens are all names: an array never
// holds a member by name, so only objects are walked.
const json* find_member_path(const json& value, std::initializer_list<const char*> names) {
  // The result points into `value`, so it is usable only as long as that document lives.
  const json* current = &value;
  for (const char* name : names) {
    if (!current->is_object()) return nullptr;
    auto found = current->find(name);
    if (found == current->end()) return nullptr;
    current = &*found;
  }
  return current;
}

}  // namespace

std::optional<url::Url> pairing_url(const url::Url& origin) {
  return url::parse(kPairingPath, &origin);
}

std::string start_pairing_request(std::string_view access, std::string_view waiver_version) {
  // nlohmann::json keeps object keys sorted, which is the order the service is sent.
  json body = {{"json", {{"access", access}, {"acceptedWaiverVersion", waiver_version}}}};
  return body.dump();
}

std::expected<std::string, std::string> parse_pairing_code(const json& answer) {
  const json* message = find_member_path(answer, {"error", "json", "message"});
  if (!message) message = find_member_path(answer, {"error", "message"});
  // A message that is not a string is passed over, and the search for a code goes on.
  if (message && message->is_string()) return std::unexpected(message->get<std::string>());

  const json* data = find_member_path(answer, {"result", "data"});
  if (!data) return std::unexpected(std::string(kPairingUnexpectedResponse));
  const json* holder = data;
  if (data->is_object()) {
    // Once "json" is there, only it is searched: {"json":{},"code":"x"} in `data` ends in
    // kPairingNoCode.
    if (auto inner = data->find("json"); inner != data->end()) holder = &*inner;
  }
  const json* code = nullptr;
  if (holder->is_object()) {
    if (auto found = holder->find("code"); found != holder->end()) code = &*found;
  }
  if (code && code->is_string() && !code->get_ref<const std::string&>().empty()) {
    return code->get<std::string>();
  }
  return std::unexpected(std::string(kPairingNoCode));
}

std::expected<std::string, std::string> pairing_answer(long status, std::string_view body) {
  if (status == 401 || status == 403) return std::unexpected(std::string(kPairingSignInAgain));
  // With exceptions turned off by the last argument, a malformed body comes back as a discarded
  // value instead of a throw.
  json answer = json::parse(body, nullptr, false);
  if (answer.is_discarded()) return std::unexpected(std::string(kPairingUnexpectedBody));
  return parse_pairing_code(answer);
}

}  // namespace bridge
