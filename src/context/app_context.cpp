/*
 * Turns the compiled-in rows into one owned AppContext: configuration texts are copied into
 * strings and JSON, the version is parsed, the permission patterns are compiled and the icon bytes
 * are copied. The first step to fail ends the build, with a prefix telling whether the version or
 * the permissions were at fault. app_context later reads the finished context out of the
 * application's state, so it has to be registered there before the first call.
 */
#include "context/app_context.h"

#include "context/context_rows.h"
#include "context/permissions.h"

namespace shell {
namespace {

BuiltInConfig built_in_config(const ConfigRows& rows) {
  BuiltInConfig config;
  config.product_name = rows.product_name;
  config.version = rows.version;
  config.identifier = rows.identifier;
  config.content_security_policy = rows.content_security_policy;
  config.frontend = rows.frontend;
  config.icons = owned_texts(rows.icons);
  nlohmann::ordered_json updater;
  updater["endpoints"] = owned_texts(rows.updater_endpoints);
  updater["pubkey"] = std::string(trusted_update_key());
  config.plugins["updater"] = std::move(updater);
  return config;
}

}  // namespace

std::expected<AppContext, std::string> build_app_context(std::shared_ptr<const fw::AssetTable> pages) {
  const ConfigRows& rows = built_in_config_rows();
  BuiltInConfig config = built_in_config(rows);

  auto version = parse_semantic_version(config.version);
  if (!version) return std::unexpected("the built-in version: " + version.error());
  // The product name is copied, not moved, because config still goes whole into the result below.
  PackageDescription package{config.product_name, std::move(*version), "", "", std::string(rows.package_name)};

  auto permissions = build_permission_authority(built_in_acl_rows());
  if (!permissions) return std::unexpected("the built-in permissions: " + permissions.error());

  RgbaImage icon{rows.window_icon_width, rows.window_icon_height,
                 {rows.window_icon_rgba.begin(), rows.window_icon_rgba.end()}};
  return AppContext{std::move(config), std::move(package), std::move(*permissions), std::move(icon),
                    std::move(pages)};
}

std::expected<AppContext, std::string> app_context_thread_body(std::shared_ptr<const fw::AssetTable> pages) {
  return build_app_context(std::move(pages));
}

const AppContext& app_context(const fw::AppHandle& app) { return app.state<AppContext>(); }

}  // namespace shell
