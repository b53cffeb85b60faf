// The stand-in's answer to the pairing request, POST /trpc/user.agent.devices.startPairing.
//
// A request without a bearer token gets 401; otherwise the chosen fixture answers (by default
// a pairing code under result.data.json). Each request's body and headers are kept for tests.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "standin_service.h"

namespace standin {

inline constexpr std::string_view kPairingPath = "/trpc/user.agent.devices.startPairing";
inline constexpr std::string_view kPairingCode = "PAIR-7Q4K";

enum class PairingFixture {
  Code,              // 200, {"result":{"data":{"json":{"code":kPairingCode}}}}
  CodeInData,        // 200, the code straight under result.data
  SignedOut,         // 401 with the service's UNAUTHORIZED error body
  Forbidden,         // 403 with a JSON body
  ServiceError,      // 500, error.json.message "INTERNAL_SERVER_ERROR"
  ErrorMessage,      // 200, error.message "Too many devices are paired"
  HtmlFailure,       // 502 with an HTML page
  BadJson,           // 200, a body that is not JSON
  NoResult,          // 200, {"result":{}}
  EmptyCode,         // 200, a code that is the empty text
  SlowHead,          // the head comes only after the slow delay
  SlowBody,          // 200 at once, then the body stalls for the slow delay
};

struct PairingCall {
  std::string body;
  std::string content_type;
  std::optional<std::string> authorization;
};

class PairingRoute {
 public:
  // Serves the route on `service`, replacing an earlier registration, and gives its control.
  static std::shared_ptr<PairingRoute> install(Service& service);

  void answer_with(PairingFixture fixture);
  // How long the slow fixtures hold back (default 3 s).
  void set_slow_delay(std::chrono::milliseconds delay);
  std::vector<PairingCall> calls() const;

 private:
  void serve(const httplib::Request& request, httplib::Response& response);

  mutable std::mutex mutex_;
  PairingFixture fixture_ = PairingFixture::Code;
  std::chrono::milliseconds slow_delay_{3000};
  std::vector<PairingCall> calls_;
};

}  // namespace standin
