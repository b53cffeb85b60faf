/*
 * Converts the constant permission rows into the framework's PermissionAuthority. Manifest rows
 * become named permission entries, while grant rows have their window, webview and address
 * patterns compiled and are gathered by command. Pattern errors travel up through grant and
 * add_grants as text, and the first one ends the build, so a partly filled authority is never
 * returned.
 */
#include "context/permissions.h"

namespace shell {
namespace {

fw::PermissionEntry permission_entry(const PermissionRow& row) {
  fw::PermissionEntry entry{std::string(row.identifier), std::nullopt, owned_texts(row.allowed_commands),
                            owned_texts(row.denied_commands), std::nullopt, std::nullopt};
  if (!row.allowed_scope_json.empty()) {
    // Written by the build tool from parsed JSON, so it parses; a failure leaves no scope.
    auto scope = nlohmann::json::parse(row.allowed_scope_json, nullptr, false);
    // This check also turns away a failed parse, which yields a discarded value and no exception.
    // The text "[]" still sets a scope, an empty one, unlike an empty text, which sets none.
    if (scope.is_array()) entry.allowed_scope = fw::ScopeEntries(scope.begin(), scope.end());
  }
  return entry;
}

fw::PermissionManifest manifest(const ManifestRow& row) {
  fw::PermissionManifest result;
  // The flag keeps a manifest without a default set apart from one whose default set is empty.
  if (row.has_default_set) result.default_set = fw::PermissionGroup{"default", "", owned_texts(row.default_set)};
  for (const auto& permission : row.permissions) {
    result.permissions.emplace(std::string(permission.identifier), permission_entry(permission));
  }
  return result;
}

std::expected<std::vector<fw::WildcardPattern>, std::string> patterns(std::span<const std::string_view> texts) {
  std::vector<fw::WildcardPattern> compiled;
  for (std::string_view text : texts) {
    auto pattern = fw::WildcardPattern::compile(text);
    // The pattern text is put in the message because the compile error alone need not tell which
    // row it came from.
    if (!pattern) return std::unexpected("label pattern \"" + std::string(text) + "\": " + pattern.error());
    compiled.push_back(std::move(*pattern));
  }
  return compiled;
}

std::expected<fw::CommandGrant, std::string> grant(const GrantRow& row) {
  auto windows = patterns(row.windows);
  if (!windows) return std::unexpected(windows.error());
  auto webviews = patterns(row.webviews);
  if (!webviews) return std::unexpected(webviews.error());
  // A grant starts out local, and only a row with a remote address has its origin replaced below.
  fw::CommandGrant result{std::nullopt, std::move(*windows), std::move(*webviews), fw::LocalOrigin{}};
  if (!row.remote_url.empty()) {
    auto url = fw::WildcardPattern::compile(row.remote_url);
    if (!url) return std::unexpected("address pattern \"" + std::string(row.remote_url) + "\": " + url.error());
    result.origin = fw::RemoteOrigin{std::move(*url)};
  }
  return result;
}

std::expected<void, std::string> add_grants(std::map<std::string, std::vector<fw::CommandGrant>>& map,
                                            std::span<const GrantRow> rows) {
  for (const auto& row : rows) {
    auto made = grant(row);
    if (!made) return std::unexpected(made.error());
    // Rows for the same command add up: two rows for "open" give one key holding two grants, in
    // row order.
    map[std::string(row.command)].push_back(std::move(*made));
  }
  return {};
}

}  // namespace

std::expected<fw::PermissionAuthority, std::string> build_permission_authority(const AclRows& rows) {
  fw::PermissionAuthority authority;
  for (const auto& row : rows.manifests) authority.manifests.emplace(std::string(row.key), manifest(row));
  if (auto added = add_grants(authority.allowed, rows.allowed); !added) return std::unexpected(added.error());
  if (auto added = add_grants(authority.denied, rows.denied); !added) return std::unexpected(added.error());
  authority.has_app_manifest = rows.has_app_manifest;
  return authority;
}

}  // namespace shell
