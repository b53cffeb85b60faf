/*
 * Answers the pairing POST with a response the test picks, and keeps what was sent. serve()
 * records the call and copies the fixture and delay under the mutex, then answers with the lock
 * released, so a slow answer blocks neither calls() nor answer_with(). A change of fixture
 * therefore affects later requests, not one already being answered.
 */
#include "standin_pairing.h"

#include <thread>

namespace standin {
namespace {

using nlohmann::json;

void answer_json(httplib::Response& response, int status, const json& body) {
  response.status = status;
  response.set_content(body.dump(), "application/json");
}

// trpc_error("FORBIDDEN", 403) gives
// {"error":{"json":{"message":"FORBIDDEN","data":{"code":"FORBIDDEN","httpStatus":403}}}}.
json trpc_error(std::string_view message, int status) {
  return {{"error", {{"json", {{"message", message}, {"data", {{"code", message}, {"httpStatus", status}}}}}}}};
}

}  // namespace

// The handler shares ownership, so the route keeps working even if the caller drops the returned
// pointer.
std::shared_ptr<PairingRoute> PairingRoute::install(Service& service) {
  auto route = std::make_shared<PairingRoute>();
  service.on_post(std::string(kPairingPath),
                  [route](const httplib::Request& request, httplib::Response& response) {
                    route->serve(request, response);
                  });
  return route;
}

void PairingRoute::answer_with(PairingFixture fixture) {
  const std::lock_guard lock(mutex_);
  fixture_ = fixture;
}

void PairingRoute::set_slow_delay(std::chrono::milliseconds delay) {
  const std::lock_guard lock(mutex_);
  slow_delay_ = delay;
}

std::vector<PairingCall> PairingRoute::calls() const {
  const std::lock_guard lock(mutex_);
  return calls_;
}

void PairingRoute::serve(const httplib::Request& request, httplib::Response& response) {
  PairingFixture fixture;
  std::chrono::milliseconds delay;
  {
    const std::lock_guard lock(mutex_);
    // Recorded before the token check, so refused calls show up in calls() too. An absent
    // Authorization header stays distinct from an empty one.
    calls_.push_back({request.body, request.get_header_value("Content-Type"),
                      request.has_header("Authorization")
                          ? std::optional(request.get_header_value("Authorization"))
                          : std::nullopt});
    fixture = fixture_;
    delay = slow_delay_;
  }
  const auto authorization = request.get_header_value("Authorization");
  // "Bearer " is 7 characters long, so a value of exactly that size has no token. The missing
  // token overrides the chosen fixture.
  if (!authorization.starts_with("Bearer ") || authorization.size() == 7) fixture = PairingFixture::SignedOut;

  switch (fixture) {
    case PairingFixture::Code: answer_json(response, 200, trpc_result({{"code", kPairingCode}})); break;
    case PairingFixture::CodeInData:
      // Leaves out the "json" level that trpc_result() would add.
      answer_json(response, 200, {{"result", {{"data", {{"code", kPairingCode}}}}}});
      break;
    case PairingFixture::SignedOut: answer_json(response, 401, trpc_error("UNAUTHORIZED", 401)); break;
    case PairingFixture::Forbidden: answer_json(response, 403, trpc_error("FORBIDDEN", 403)); break;
    case PairingFixture::ServiceError:
      answer_json(response, 500, trpc_error("INTERNAL_SERVER_ERROR", 500));
      break;
    case PairingFixture::ErrorMessage:
      answer_json(response, 200, {{"error", {{"message", "Too many devices are paired"}}}});
      break;
    case PairingFixture::HtmlFailure:
      response.status = 502;
      response.set_content("<html><body><h1>502 Bad Gateway</h1></body></html>", "text/html");
      break;
    case PairingFixture::BadJson:
      response.status = 200;
      // The JSON breaks off after "data":, with its objects still open.
      response.set_content("{\"result\":{\"data\":", "application/json");
      break;
    case PairingFixture::NoResult: answer_json(response, 200, {{"result", json::object()}}); break;
    case PairingFixture::EmptyCode: answer_json(response, 200, trpc_result({{"code", ""}})); break;
    case PairingFixture::SlowHead:
      // Sleeps before the response is filled in, so not even the status line goes out until the
      // delay is over.
      std::this_thread::sleep_for(delay);
      answer_json(response, 200, trpc_result({{"code", kPairingCode}}));
      break;
    case PairingFixture::SlowBody: {
      const std::string body = trpc_result({{"code", kPairingCode}}).dump();
      response.status = 200;
      // httplib calls this provider after serve() has returned, hence the captures by value, and
      // keeps calling it until sink.done(). `sent` tells the first call from the second.
      response.set_chunked_content_provider(
          "application/json", [body, delay, sent = false](std::size_t, httplib::DataSink& sink) mutable {
            if (!sent) {
              sent = true;
              // The body is 49 bytes, so 24 go out now and 25 after the delay; the second size is
              // a subtraction so that an odd length loses nothing.
              sink.write(body.data(), body.size() / 2);
              return true;
            }
            std::this_thread::sleep_for(delay);
            sink.write(body.data() + body.size() / 2, body.size() - body.size() / 2);
            sink.done();
            return true;
          });
      break;
    }
  }
}

}  // namespace standin
