// The engine's processes among this test's children, as /proc lists them.
#pragma once

#include <sys/types.h>

#include <set>
#include <string_view>

#include "navigation_support.h"

namespace shell::testing {

// This test's live children with the kernel's short name `command`.
inline std::set<pid_t> live_children_named(std::string_view command) {
  std::set<pid_t> found;
  for (const auto& child : live_children()) {
    if (child.command == command) found.insert(child.pid);
  }
  return found;
}

// The engine's web processes: a tab's own among them ends as a crash ends it with SIGKILL.
inline std::set<pid_t> web_processes() { return live_children_named("WebKitWebProces"); }

}  // namespace shell::testing
