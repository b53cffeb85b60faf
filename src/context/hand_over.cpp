/*
 * Moves the context into one shared object and gives the framework its parts: pages and policy,
 * permissions, icon and updater settings. The same object then becomes application state, so the
 * framework and later readers share a single context.
 */
#include "context/hand_over.h"

#include "fw/command_channel.h"
#include "fw/default_icon.h"
#include "fw/local_pages.h"
#include "fw/updater.h"

namespace shell {
namespace {

// The compiled-in updater settings; every update pass replaces the feed address.
fw::updater::Settings self_update_defaults(const AppContext& context) {
  const auto& updater = context.config.plugins.at("updater");
  fw::updater::Settings settings;
  settings.endpoints = updater.at("endpoints").get<std::vector<std::string>>();
  settings.pubkey = updater.at("pubkey").get<std::string>();
  settings.current_version = updates::to_string(context.package.version);
  // Package name "shell" at version 1.2.3 would give "shell/1.2.3".
  settings.user_agent = context.package.package_name + "/" + settings.current_version;
  return settings;
}

}  // namespace

void hand_over_app_context(fw::Builder& builder, AppContext context) {
  auto owned = std::make_shared<AppContext>(std::move(context));
  std::optional<fw::CspPolicy> policy;
  // An empty policy text leaves the optional unset, so no policy is passed on rather than an empty
  // one.
  if (!owned->config.content_security_policy.empty()) policy = fw::parse_csp(owned->config.content_security_policy);

  fw::serve_local_pages(builder, {std::string(urls::kShellScheme), owned->pages, std::move(policy)});
  // The pointer aims at the permissions member but shares ownership of the whole context, which
  // therefore lives as long as the command channel holds it.
  fw::install_command_channel(
      builder, {std::shared_ptr<const fw::PermissionAuthority>(owned, &owned->permissions), {std::string(urls::kShellScheme)}});
  const auto& icon = owned->default_window_icon;
  fw::use_default_window_icon(builder, icon.width, icon.height, icon.rgba);
  fw::updater::use_self_update(builder, self_update_defaults(*owned));
  builder.manage(owned);
}

}  // namespace shell
