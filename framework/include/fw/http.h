// A small blocking HTTP client over libcurl: one fresh handle per request, a whole-request
// time-out, a cut for a stalled transfer, a bound on what is kept of the body, and optional
// per-chunk callbacks for streamed downloads. Only the headers the caller names are sent (with
// the Host and Content-Length a request needs): none of libcurl's defaults. Call it from the
// blocking pool, never from the UI thread.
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
  // Name, value; a line break in either fails the request before anything is sent. Nothing
  // else is sent: no Accept, Accept-Encoding or Expect of libcurl's own. A body that a server
  // or proxy encodes anyway (gzip, deflate) is decoded.
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;                          // sent as is with POST
  std::chrono::milliseconds timeout{20'000};                 // the whole request, connect included; 0: none
  // A transfer that moves fewer than `low_speed_bytes` a second for `low_speed_time` is cut
  // off (curl's "Operation too slow" text); 0 seconds turns the cut off.
  std::uint32_t low_speed_bytes = 0;
  std::chrono::seconds low_speed_time{0};
  // The most bytes of body kept or handed to `on_body`; a larger answer (announced or
  // received, after decoding) fails the request.
  std::uint64_t max_body_bytes = 16u << 20;
  // Refuse any address whose scheme is not https, redirects included.
  bool https_only = false;
  bool follow_redirects = true;
  // When set, every chunk of the body goes here as it arrives and nothing of it is kept in the
  // response; returning false cuts the transfer off ("the answer could not be stored").
  std::function<bool(std::string_view chunk)> on_body;
  // Called for every received chunk of the body with the bytes so far and the announced
  // length, if any, both counted as they came over the wire (before any decoding), so that
  // one compares with the other; returning false cuts the transfer off ("the download was
  // cancelled").
  std::function<bool(std::uint64_t received, std::optional<std::uint64_t> total)> on_progress;
  // Called once the final response head has arrived (not for interim or followed redirect
  // heads), with its status; returning false ends the transfer there without reading the
  // body, and perform() gives the response with that status and an empty body. A caller
  // also learns from it whether a later failure came before or after the head.
  std::function<bool(long status)> on_head;
};

struct Response {
  long status = 0;
  std::string body;                             // empty when the request had `on_body`
  std::optional<std::uint64_t> content_length;  // as the server announced it
};

// The error is curl's own text for the failure (or ours for the body limit).
std::expected<Response, std::string> perform(const Request& request);

// Names an extra certificate-authority bundle for every later request of the process (tests
// use it to trust their own loopback CA); empty restores the system's store.
void set_extra_ca_file(std::string path);

}  // namespace fw::http
