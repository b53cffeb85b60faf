// The page-to-native command channel. A page calls
//   window.__fwInternals.invoke(command, args) -> Promise
// which posts to a script message handler with reply. Each webview has its own content
// manager, so the framework knows the caller's webview and window labels; the page's address
// is the webview's main-frame address. Every call passes the permission check before any
// handler is looked for.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fw/acl.h"
#include "fw/app.h"

namespace fw {

// Elements carrying this attribute move the window when pressed with the primary button, and
// toggle maximise on a double press.
inline constexpr std::string_view kDragRegionAttribute = "data-fw-drag-region";

// Commands the framework serves itself.
inline constexpr std::string_view kStartDraggingCommand = "plugin:window|start_dragging";
inline constexpr std::string_view kToggleMaximizeCommand = "plugin:window|internal_toggle_maximize";

struct CommandChannel {
  std::shared_ptr<const PermissionAuthority> permissions;
  // Custom schemes whose "<scheme>://localhost" pages count as local.
  std::vector<std::string> local_schemes;
};

// Installs the channel in every webview created from now on.
void install_command_channel(Builder& builder, CommandChannel channel);

}  // namespace fw
