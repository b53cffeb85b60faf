/*
 * Makes one blocking POST to the service's pairing address and turns each outcome into either the
 * pairing code or a text for the user. The `::bridge` helpers build the address and body and read
 * the answer; the code here carries the request and sorts failures by how far the exchange got.
 */
#include "bridge/pairing_request.h"

#include <optional>

#include "bridge/pairing.h"
#include "fw/http.h"

namespace shell {
namespace {

// A pairing answer is a few hundred bytes; the bound only stops a runaway body.
constexpr std::uint64_t kMaxAnswerBytes = 1u << 20;

}  // namespace

std::expected<std::string, std::string> request_pairing_code(const url::Url& origin, std::string_view session_token,
                                                             std::string_view access, std::string_view waiver_version,
                                                             std::chrono::milliseconds timeout) {
  const std::string unreachable(::bridge::kPairingUnreachable);
  const auto address = ::bridge::pairing_url(origin);
  if (!address) return std::unexpected(unreachable + "the service address cannot take a path");

  fw::http::Request request;
  request.method = "POST";
  request.url = address->href();
  request.headers = {{"Authorization", "Bearer " + std::string(session_token)},
                     {"Content-Type", "application/json"}};
  request.body = ::bridge::start_pairing_request(access, waiver_version);
  request.timeout = timeout;
  request.max_body_bytes = kMaxAnswerBytes;
  // Stays empty until a status arrives, which tells a service that never answered from one whose
  // answer broke off. The callback writes it by reference, so it must outlive `perform`.
  std::optional<long> head_status;
  // A refused session is answered without reading what the service says about it.
  request.on_head = [&head_status](long status) {
    head_status = status;
    return status != 401 && status != 403;
  };

  const auto response = fw::http::perform(request);
  if (!response) {
    // Without a status the transport's reason is appended to the unreachable text; after, say, a
    // 200 whose body then fails, the user gets the fixed unexpected-body text instead.
    if (!head_status) return std::unexpected(unreachable + response.error());
    return std::unexpected(std::string(::bridge::kPairingUnexpectedBody));
  }
  return ::bridge::pairing_answer(response->status, response->body);
}

}  // namespace shell
