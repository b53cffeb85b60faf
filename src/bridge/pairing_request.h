// Asks the service for a one-time code that pairs this computer with the user's account.
#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

#include "url/url.h"

namespace shell {

inline constexpr std::chrono::milliseconds kPairingTimeout{20'000};

// Blocking: run it on the blocking pool. Gives the pairing code or the text the user is shown.
// The token goes into the Authorization header and nowhere else.
std::expected<std::string, std::string> request_pairing_code(const url::Url& origin, std::string_view session_token,
                                                             std::string_view access, std::string_view waiver_version,
                                                             std::chrono::milliseconds timeout = kPairingTimeout);

}  // namespace shell
