// The service's side of pairing this computer: where to ask for a one-time pairing code, what
// to send, and how the answer turns into a code or a text for the user.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "url/url.h"

namespace bridge {

inline constexpr std::string_view kPairingPath = "/trpc/user.agent.devices.startPairing";

inline constexpr std::string_view kPairingUnreachable = "Could not reach Brannowick: ";
inline constexpr std::string_view kPairingSignInAgain = "Sign in to Brannowick again, then connect this computer.";
inline constexpr std::string_view kPairingUnexpectedBody = "Brannowick answered with something unexpected.";
inline constexpr std::string_view kPairingUnexpectedResponse = "Unexpected pairing response";
inline constexpr std::string_view kPairingNoCode = "Brannowick did not return a pairing code";

// The origin with its path, query and fragment replaced by the pairing path. None only for an
// origin that cannot take a path.
std::optional<url::Url> pairing_url(const url::Url& origin);

// The request body, compact, keys in byte order: {"json":{"acceptedWaiverVersion":…,"access":…}}.
std::string start_pairing_request(std::string_view access, std::string_view waiver_version);

// The pairing code of a parsed answer, or the text the user is shown. A service error message
// wins over a code.
std::expected<std::string, std::string> parse_pairing_code(const nlohmann::json& answer);

// The whole answer once its status is known and its body read: 401 and 403 ask the user to
// sign in again whatever the body says; any other status goes by what the body holds.
std::expected<std::string, std::string> pairing_answer(long status, std::string_view body);

}  // namespace bridge
