// The environment part of the rendering decision: no engine headers.
#include <atomic>
#include <cstdlib>
#include <filesystem>

#include "fw/own_environment.h"
#include "rendering.h"

namespace fw::detail {
namespace {

struct RenderingVariable {
  const char* name;
  const char* value;
  std::atomic<bool> set_here{false};
};

// GTK opens its display with GL: it loads the GL driver and picks GL visuals, which took most of
// its start-up (about 90 of 120 ms) for a software GL that no webview here uses. The engine
// turns its compositing off for the whole process, as every webview has it off: its web
// processes then start without setting up GL, and it does not probe the toolkit's GL.
RenderingVariable software_rendering_variables[] = {
    {"GDK_GL", "disable"},
    {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"},
};

}  // namespace

bool has_gpu() {
  static const bool found = [] {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error)) {
      if (entry.path().filename().string().starts_with("renderD")) return true;
    }
    return false;
  }();
  return found;
}

void prepare_rendering_environment() {
  if (has_gpu()) return;
  for (auto& variable : software_rendering_variables) {
    if (std::getenv(variable.name)) continue;  // the user's own choice stands, and stays theirs
    if (::setenv(variable.name, variable.value, 0) == 0) variable.set_here = true;
  }
}

std::vector<std::string> own_rendering_variables() {
  std::vector<std::string> names;
  for (const auto& variable : software_rendering_variables) {
    if (variable.set_here) names.emplace_back(variable.name);
  }
  return names;
}

}  // namespace fw::detail

namespace fw {

std::vector<std::string> own_environment_variables() { return detail::own_rendering_variables(); }

}  // namespace fw
