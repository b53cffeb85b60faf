// Plain http addresses of the service's hosts under a secure origin.
#include "urls/secure_upgrade.h"

namespace urls {

// As a browser that has the hosts preloaded for HTTP Strict Transport Security does: RFC 6797,
// section 8.3, "URI Loading and Port Mapping": the scheme becomes https, and port 80 becomes
// 443; any other port stays as it was.
std::optional<std::string> secure_address_for(const url::Url& origin, HostList configured, std::string_view address) {
  if (origin.scheme != "https") return std::nullopt;
  auto parsed = url::parse(address);
  if (!parsed || parsed->scheme != "http" || !is_allowed_host(configured, address)) return std::nullopt;
  parsed->scheme = "https";
  if (parsed->port == 443) parsed->port.reset();
  return parsed->href();
}

}  // namespace urls
