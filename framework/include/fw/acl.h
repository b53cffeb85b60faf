// Command permissions: which webview may call which page command.
//
// Every call a page makes names a command key (the application's own commands by bare name,
// a facility's as "plugin:<facility>|<command>"). The check runs before any handler is looked
// up and either refuses the call or admits it with the grants that apply.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace fw {

// A label pattern: matched against the whole text, case-sensitively; "*" matches any run of
// characters, the empty run included. No other character is special.
class WildcardPattern {
 public:
  static std::expected<WildcardPattern, std::string> compile(std::string_view pattern);
  bool matches(std::string_view text) const;
  const std::string& text() const { return pattern_; }

 private:
  explicit WildcardPattern(std::string pattern) : pattern_(std::move(pattern)) {}
  std::string pattern_;
};

using ScopeEntries = std::vector<nlohmann::json>;

struct PermissionEntry {
  std::string identifier;
  std::optional<std::string> description;
  std::vector<std::string> allowed_commands;  // names inside the facility, not full keys
  std::vector<std::string> denied_commands;
  std::optional<ScopeEntries> allowed_scope;
  std::optional<ScopeEntries> denied_scope;
};

struct PermissionGroup {
  std::string identifier;
  std::string description;
  std::vector<std::string> permissions;
};

struct PermissionManifest {
  std::optional<PermissionGroup> default_set;
  std::map<std::string, PermissionEntry> permissions;
  std::map<std::string, PermissionGroup> permission_sets;
  std::optional<nlohmann::json> global_scope_schema;
};

// Where a grant lets a call come from: pages of the local origin, or remote pages whose
// address matches `url`.
struct LocalOrigin {};
struct RemoteOrigin {
  WildcardPattern url;
};

struct CommandGrant {
  std::optional<std::uint64_t> scope_id;
  std::vector<WildcardPattern> windows;
  std::vector<WildcardPattern> webviews;
  std::variant<LocalOrigin, RemoteOrigin> origin;
};

struct PermissionAuthority {
  std::map<std::string, PermissionManifest> manifests;
  std::map<std::string, std::vector<CommandGrant>> allowed;
  std::map<std::string, std::vector<CommandGrant>> denied;
  std::map<std::uint64_t, ScopeEntries> command_scopes;
  ScopeEntries global_scopes;
  bool has_app_manifest = false;
};

// The calling page: local (served by the application itself), or remote with its address.
struct CallOrigin {
  bool local = false;
  std::string url;  // the page address; matched by remote grants only
};

struct CommandCaller {
  std::string_view window_label;
  std::string_view webview_label;
  CallOrigin origin;
};

// Admitted: the grants that apply, in list order. Refused: the text for the page.
using CommandAccess = std::expected<std::vector<const CommandGrant*>, std::string>;

CommandAccess resolve_command_access(const PermissionAuthority& authority, std::string_view key,
                                     const CommandCaller& caller);

std::string refused_text(std::string_view key);   // "Command <key> not allowed by ACL"
std::string not_found_text(std::string_view key); // "Command <key> not found"

}  // namespace fw
