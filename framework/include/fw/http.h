// A small blocking HTTP client over libcurl: one fresh handle per request, a whole-request
// time-out, a bound on what is kept of the body, and an optional per-chunk callback for
// streamed downloads. Call it from the blocking pool, never from the UI thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fw::http {

struct Request {
  std::string method = "GET";  // GET or POST
  std::string url;
  // Name, value; a line break in either fails the request before anything is sent.
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;                          // sent as is with POST
  std::chrono::milliseconds timeout{20'000};                 // the whole request, connect included
  // The most bytes of body kept; a larger answer (announced or received) fails the request.
  std::uint64_t max_body_bytes = 16u << 20;
  // Refuse any address whose scheme is not https, redirects included.
  bool https_only = false;
  bool follow_redirects = true;
  // Called for every received chunk of the body with the bytes so far and the announced
  // length, if any; returning false cuts the transfer off ("the download was cancelled").
  std::function<bool(std::uint64_t received, std::optional<std::uint64_t> total)> on_progress;
  // Called once the final response head has arrived (not for interim or followed redirect
  // heads), with its status; returning false ends the transfer there without reading the
  // body, and perform() gives the response with that status and an empty body. A caller
  // also learns from it whether a later failure came before or after the head.
  std::function<bool(long status)> on_head;
};

struct Response {
  long status = 0;
  std::string body;
  std::optional<std::uint64_t> content_length;  // as the server announced it
};

// The error is curl's own text for the failure (or ours for the body limit).
std::expected<Response, std::string> perform(const Request& request);

// Names an extra certificate-authority bundle for every later request of the process (tests
// use it to trust their own loopback CA); empty restores the system's store.
void set_extra_ca_file(std::string path);

}  // namespace fw::http
