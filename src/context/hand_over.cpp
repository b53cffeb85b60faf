#include "context/hand_over.h"

#include "fw/command_channel.h"
#include "fw/default_icon.h"
#include "fw/local_pages.h"

namespace shell {

void hand_over_app_context(fw::Builder& builder, AppContext context) {
  auto owned = std::make_shared<AppContext>(std::move(context));
  std::optional<fw::CspPolicy> policy;
  if (!owned->config.content_security_policy.empty()) policy = fw::parse_csp(owned->config.content_security_policy);

  fw::serve_local_pages(builder, {std::string(urls::kShellScheme), owned->pages, std::move(policy)});
  fw::install_command_channel(
      builder, {std::shared_ptr<const fw::PermissionAuthority>(owned, &owned->permissions), {std::string(urls::kShellScheme)}});
  const auto& icon = owned->default_window_icon;
  fw::use_default_window_icon(builder, icon.width, icon.height, icon.rgba);
  builder.manage(owned);
}

}  // namespace shell
