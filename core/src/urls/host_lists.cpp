// Service hosts and in-window hosts.
#include "urls/urls.h"

namespace urls {
namespace {

bool matches_any(std::string_view host, HostList configured) {
  for (const auto& entry : configured)
    if (host_matches(host, entry)) return true;
  return false;
}

template <std::size_t N>
bool matches_any(std::string_view host, const std::array<std::string_view, N>& entries) {
  for (const auto entry : entries)
    if (host_matches(host, entry)) return true;
  return false;
}

}  // namespace

// The host is the entry itself or one of its sub-domains: "." must come right before the entry,
// so "evilbrannowick.example" is not under "brannowick.example".
bool host_matches(std::string_view host, std::string_view entry) {
  if (host == entry) return true;
  // The size test must come first: it keeps the index from wrapping below zero. For "a.b.example"
  // and "b.example" the index is 11 - 9 - 1 = 1, the dot.
  return host.size() > entry.size() && host.ends_with(entry) &&
         host[host.size() - entry.size() - 1] == '.';
}

std::optional<std::string> web_host(std::string_view address) {
  auto parsed = url::parse(address);
  if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https")) return std::nullopt;
  // The explicit move is needed to avoid a copy, as a member of a local is not moved from by
  // itself on return.
  return std::move(parsed->host);
}

std::optional<std::string> url_scheme(std::string_view address) {
  auto parsed = url::parse(address);
  if (!parsed) return std::nullopt;
  return std::move(parsed->scheme);
}

// An address that is not http(s) or does not parse has no web host, so it is refused whatever the
// lists hold.
bool is_service_host(HostList configured, std::string_view address) {
  const auto host = web_host(address);
  return host && (matches_any(*host, configured) || matches_any(*host, builtin_service_hosts));
}

bool is_allowed_host(HostList configured, std::string_view address) {
  if (is_service_host(configured, address)) return true;
  // Reached only when no service entry matched, so the address is parsed a second time just for
  // the partner hosts.
  const auto host = web_host(address);
  return host && matches_any(*host, partner_hosts);
}

// Gives the entries is_allowed_host matches against, configured ones first; duplicates are kept,
// and the http(s) condition is not part of the list.
std::vector<std::string> allowed_hosts(HostList configured) {
  std::vector<std::string> hosts(configured.begin(), configured.end());
  hosts.insert(hosts.end(), builtin_service_hosts.begin(), builtin_service_hosts.end());
  hosts.insert(hosts.end(), partner_hosts.begin(), partner_hosts.end());
  return hosts;
}

}  // namespace urls
