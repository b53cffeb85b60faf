#include "fw/acl.h"

namespace fw {

std::expected<WildcardPattern, std::string> WildcardPattern::compile(std::string_view pattern) {
  // An empty pattern would only ever match an empty label, which no webview or window has;
  // in a table it can only be a mistake.
  if (pattern.empty()) return std::unexpected("empty label pattern");
  return WildcardPattern(std::string(pattern));
}

// Classic glob matching with one backtrack point: on a mismatch, let the last "*" swallow one
// more character and retry from there. Linear in practice, O(n*m) at worst.
bool WildcardPattern::matches(std::string_view text) const {
  const std::string_view pattern = pattern_;
  std::size_t p = 0, t = 0;
  std::size_t star = std::string_view::npos, star_text = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_text = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++star_text;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::string refused_text(std::string_view key) {
  return "Command " + std::string(key) + " not allowed by ACL";
}

std::string not_found_text(std::string_view key) {
  return "Command " + std::string(key) + " not found";
}

namespace {

bool origin_fits(const CommandGrant& grant, const CallOrigin& origin) {
  if (std::holds_alternative<LocalOrigin>(grant.origin)) return origin.local;
  return !origin.local && std::get<RemoteOrigin>(grant.origin).url.matches(origin.url);
}

bool any_matches(const std::vector<WildcardPattern>& patterns, std::string_view label) {
  for (const auto& pattern : patterns) {
    if (pattern.matches(label)) return true;
  }
  return false;
}

bool grant_applies(const CommandGrant& grant, const CommandCaller& caller) {
  if (!origin_fits(grant, caller.origin)) return false;
  return any_matches(grant.webviews, caller.webview_label) ||
         any_matches(grant.windows, caller.window_label);
}

}  // namespace

CommandAccess resolve_command_access(const PermissionAuthority& authority, std::string_view key,
                                     const CommandCaller& caller) {
  const std::string command(key);
  if (authority.denied.contains(command)) return std::unexpected(refused_text(key));
  const auto allowed = authority.allowed.find(command);
  if (allowed == authority.allowed.end()) return std::unexpected(refused_text(key));

  std::vector<const CommandGrant*> applying;
  for (const auto& grant : allowed->second) {
    if (grant_applies(grant, caller)) applying.push_back(&grant);
  }
  if (applying.empty()) return std::unexpected(refused_text(key));
  return applying;
}

}  // namespace fw
