// The compiled-in configuration and permission tables as the build tool writes them out from
// the data files in context/: plain constant rows, turned into the running types by
// build_app_context.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

struct ConfigRows {
  std::string_view product_name;
  std::string_view version;
  std::string_view identifier;
  std::string_view package_name;
  std::string_view content_security_policy;
  std::string_view frontend;
  std::span<const std::string_view> icons;
  std::span<const std::string_view> updater_endpoints;
  std::uint32_t window_icon_width;
  std::uint32_t window_icon_height;
  std::span<const std::uint8_t> window_icon_rgba;
};

struct PermissionRow {
  std::string_view identifier;
  std::span<const std::string_view> allowed_commands;
  std::span<const std::string_view> denied_commands;
  std::string_view allowed_scope_json;  // a JSON array, or empty when the entry has none
};

struct ManifestRow {
  std::string_view key;
  bool has_default_set;
  std::span<const std::string_view> default_set;
  std::span<const PermissionRow> permissions;
};

struct GrantRow {
  std::string_view command;
  std::span<const std::string_view> windows;
  std::span<const std::string_view> webviews;
  std::string_view remote_url;  // empty: the grant is for local pages
};

struct AclRows {
  std::span<const ManifestRow> manifests;
  std::span<const GrantRow> allowed;
  std::span<const GrantRow> denied;
  bool has_app_manifest;
};

const ConfigRows& built_in_config_rows();

// The base64 of the minisign public-key file that update packages must be signed with; empty
// when the build trusts no key, and then the updater is off. Not part of the `shell` library:
// the program links the key its build configured, the test programs the test key.
std::string_view trusted_update_key();
const AclRows& built_in_acl_rows();

// A row's list of texts, as owned strings.
inline std::vector<std::string> owned_texts(std::span<const std::string_view> views) {
  return {views.begin(), views.end()};
}

}  // namespace shell
