// The command permissions, made from the rows the build wrote out of context/permissions and
// context/capabilities.
#pragma once

#include <expected>
#include <string>

#include "context/context_rows.h"
#include "fw/acl.h"

namespace shell {

// Fails only when a label or address pattern does not compile.
std::expected<fw::PermissionAuthority, std::string> build_permission_authority(const AclRows& rows);

}  // namespace shell
