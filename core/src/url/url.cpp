// The URL record's serialisers and the URL API's component getters
// (https://url.spec.whatwg.org/#url-serializing, https://url.spec.whatwg.org/#api).
#include "url/url.h"

#include <string>

#include "url/schemes.h"

namespace url {

bool Url::is_special() const { return detail::is_special_scheme(scheme); }

// https://url.spec.whatwg.org/#concept-url-serializer
std::string Url::href() const {
  std::string output;
  output.reserve(scheme.size() + (host ? host->size() : 0) + 64);
  output += scheme;
  output += ':';
  if (host) {
    output += "//";
    if (!username.empty() || !password.empty()) {
      output += username;
      if (!password.empty()) {
        output += ':';
        output += password;
      }
      output += '@';
    }
    output += *host;
    if (port) {
      output += ':';
      output += std::to_string(*port);
    }
  }
  // "/." keeps a path that starts with an empty segment from reading as an authority.
  if (!host && !has_opaque_path && path.size() > 1 && path[0].empty()) output += "/.";
  output += pathname();
  if (query) {
    output += '?';
    output += *query;
  }
  if (fragment) {
    output += '#';
    output += *fragment;
  }
  return output;
}

// https://url.spec.whatwg.org/#concept-url-origin and
// https://html.spec.whatwg.org/multipage/browsers.html#ascii-serialisation-of-an-origin
std::string Url::origin() const {
  if (scheme == "blob") {
    // The blob URL store is not ours: the origin is that of the URL in the path, when that is
    // an http(s) URL.
    const auto path_url = parse(pathname());
    if (path_url && (path_url->scheme == "http" || path_url->scheme == "https"))
      return path_url->origin();
    return "null";
  }
  if (scheme == "ftp" || scheme == "http" || scheme == "https" || scheme == "ws" ||
      scheme == "wss") {
    std::string output = scheme + "://" + host.value_or("");
    if (port) output += ":" + std::to_string(*port);
    return output;
  }
  return "null";
}

std::string Url::protocol() const { return scheme + ":"; }

std::string Url::host_text() const {
  if (!host) return "";
  if (!port) return *host;
  return *host + ":" + std::to_string(*port);
}

std::string Url::hostname() const { return host.value_or(""); }

std::string Url::port_text() const { return port ? std::to_string(*port) : ""; }

// https://url.spec.whatwg.org/#url-path-serializer
std::string Url::pathname() const {
  if (has_opaque_path) return path.empty() ? std::string() : path[0];
  std::string output;
  std::size_t size = 0;
  for (const auto& segment : path) size += segment.size() + 1;
  output.reserve(size);
  for (const auto& segment : path) {
    output += '/';
    output += segment;
  }
  return output;
}

std::string Url::search() const {
  if (!query || query->empty()) return "";
  return "?" + *query;
}

std::string Url::hash() const {
  if (!fragment || fragment->empty()) return "";
  return "#" + *fragment;
}

}  // namespace url
