#include "config/folders.h"

#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

namespace shell {
namespace {

// An XDG base folder: the variable when it holds an absolute path (the base-directory rules say
// to ignore a relative one), else `fallback` under the home folder.
std::filesystem::path base_folder(const char* variable, const char* fallback) {
  if (auto value = nonempty_env_var(variable); value && value->front() == '/') return *value;
  return home_folder() / fallback;
}

// A folder named through a link (kept with the user's other files elsewhere, say) is the
// folder the link leads to when that is a folder of the user's own: it is used where it is,
// and nothing is changed through the link. A link to anything else is given back as it is, for
// the folder check to refuse.
std::filesystem::path resolve_own_folder_link(const std::filesystem::path& folder) {
  struct stat named {};
  if (::lstat(folder.c_str(), &named) != 0 || !S_ISLNK(named.st_mode)) return folder;
  char* real = ::realpath(folder.c_str(), nullptr);
  if (!real) return folder;
  std::filesystem::path target(real);
  ::free(real);
  struct stat seen {};
  if (::lstat(target.c_str(), &seen) != 0 || !S_ISDIR(seen.st_mode) || seen.st_uid != ::geteuid()) return folder;
  return target;
}

}  // namespace

std::filesystem::path home_folder() {
  if (auto home = nonempty_env_var("HOME")) return *home;
  long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(hint > 0 ? static_cast<std::size_t>(hint) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  while (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE && buffer.size() < (1u << 20)) {
    buffer.resize(buffer.size() * 2);
  }
  if (!found || !found->pw_dir || !*found->pw_dir) return {};
  return found->pw_dir;
}

std::filesystem::path shell_data_folder(const ShellConfig& config, std::string_view identifier) {
  if (config.user_data_dir) return resolve_own_folder_link(*config.user_data_dir);
  return resolve_own_folder_link(base_folder("XDG_CONFIG_HOME", ".config") / identifier);
}

std::filesystem::path shell_cache_folder(std::string_view identifier) {
  return base_folder("XDG_CACHE_HOME", ".cache") / identifier;
}

}  // namespace shell
