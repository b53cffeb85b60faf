#include "config/folders.h"

#include <glib.h>

#include <optional>
#include <string>

namespace shell {
namespace {

// An XDG base folder: the variable when it holds an absolute path (the base-directory rules say
// to ignore a relative one), else `fallback` under the home folder.
std::filesystem::path base_folder(const char* variable, const char* fallback) {
  if (auto value = nonempty_env_var(variable); value && value->front() == '/') return *value;
  return std::filesystem::path(g_get_home_dir()) / fallback;
}

}  // namespace

std::filesystem::path shell_data_folder(const ShellConfig& config, std::string_view identifier) {
  if (config.user_data_dir) return *config.user_data_dir;
  return base_folder("XDG_CONFIG_HOME", ".config") / identifier;
}

std::filesystem::path shell_cache_folder(std::string_view identifier) {
  return base_folder("XDG_CACHE_HOME", ".cache") / identifier;
}

}  // namespace shell
