// The origin the framework serves the embedded pages under.
#include <cstdio>
#include <cstdlib>

#include "urls/urls.h"

namespace urls {

// A fixed text that always parses; if a change ever breaks that, nothing about the shell's own
// pages can be decided, so the program stops.
const url::Url& shell_origin() {
  static const url::Url origin = [] {
    auto parsed = url::parse(kShellOrigin);
    if (!parsed) {
      std::fputs("the shell origin parses\n", stderr);
      std::abort();
    }
    return std::move(*parsed);
  }();
  return origin;
}

namespace {

// Scheme, host and port compared one by one: the scheme is not special, so the serialised
// origin would be "null" for any address of it.
std::optional<url::Url> parse_on_shell_origin(std::string_view address) {
  auto parsed = url::parse(address);
  const url::Url& origin = shell_origin();
  if (!parsed || parsed->scheme != origin.scheme || parsed->host != origin.host ||
      parsed->port != origin.port)
    return std::nullopt;
  return parsed;
}

}  // namespace

bool is_shell_origin(std::string_view address) {
  return parse_on_shell_origin(address).has_value();
}

bool is_shell_page(std::string_view address, std::string_view path) {
  const auto parsed = parse_on_shell_origin(address);
  return parsed && parsed->pathname() == path;
}

bool is_offline_page(std::string_view address) { return is_shell_page(address, kOfflinePagePath); }

bool is_crash_page(std::string_view address) { return is_shell_page(address, kCrashPagePath); }

}  // namespace urls
