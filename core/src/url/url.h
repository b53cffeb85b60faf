// A URL parser following the WHATWG URL Standard (https://url.spec.whatwg.org/).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace url {

// A parsed URL record. Components are stored as the Standard's URL record holds them;
// the accessors below give their serialised forms.
struct Url {
  // Written out so that a value-initialised record (std::optional's in-place one) constructs
  // its members without first zeroing all of its bytes.
  Url() noexcept {}

  std::string scheme;  // lower case, without the ':'
  std::string username;
  std::string password;
  std::optional<std::string> host;  // serialised host: domain, dotted IPv4, "[v6]", opaque or ""
  std::optional<std::uint16_t> port;  // none for the scheme's default port
  bool has_opaque_path = false;
  std::vector<std::string> path;  // segments; exactly one entry when the path is opaque
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  bool is_special() const;
  std::string href() const;      // the URL serializer
  std::string origin() const;    // serialised origin, "null" for an opaque origin
  std::string protocol() const;  // scheme + ":"
  std::string host_text() const; // host[:port], "" without a host
  std::string hostname() const;  // host, "" without a host
  std::string port_text() const; // "" for none
  std::string pathname() const;
  std::string search() const;    // "" or "?" + query
  std::string hash() const;      // "" or "#" + fragment
};

// The basic URL parser with an optional base. Failure is std::nullopt, for any input bytes.
std::optional<Url> parse(std::string_view input, const Url* base = nullptr);

// application/x-www-form-urlencoded serialisation of name/value pairs.
std::string form_urlencode(std::span<const std::pair<std::string, std::string>> pairs);

}  // namespace url
