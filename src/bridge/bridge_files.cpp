#include "bridge/bridge_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "config/folders.h"
#include "fw/file.h"
#include "text/utf8.h"

namespace shell {
namespace {

std::optional<std::string> non_empty_variable(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

// A descriptor opened without blocking and without following into a terminal, kept only
// when it is a regular file; its size goes to `size`.
std::optional<fw::proc::UniqueFd> open_regular(const std::filesystem::path& path, int flags, off_t& size) {
  fw::proc::UniqueFd fd(::open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW, 0600));
  if (!fd) return std::nullopt;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  size = info.st_size;
  return fd;
}

// What a path that is not a regular file is instead, for a message.
std::string describe_non_regular(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return std::strerror(errno);
  if (S_ISDIR(info.st_mode)) return "is a folder, not a file";
  if (S_ISFIFO(info.st_mode)) return "is a named pipe, not a file";
  if (S_ISLNK(info.st_mode)) return "is a symbolic link, not a file";
  if (S_ISSOCK(info.st_mode)) return "is a socket, not a file";
  return "is a device, not a file";
}

// Reads up to `limit` bytes from `offset` on.
std::optional<std::string> read_at(int fd, off_t offset, std::size_t limit) {
  std::string text(limit, '\0');
  std::size_t used = 0;
  while (used < limit) {
    ssize_t n = ::pread(fd, text.data() + used, limit - used, offset + static_cast<off_t>(used));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  text.resize(used);
  return text;
}

}  // namespace

std::optional<std::filesystem::path> bridge_config_dir() {
  if (auto config = non_empty_variable(kBridgeConfigVariable)) {
    std::filesystem::path path(*config);
    // A root alone has no folder to take; the home folder is not consulted instead.
    if (!path.has_relative_path()) return std::nullopt;
    return path.parent_path();
  }
  // The data folder's own fallback: without HOME, the user database names the home folder.
  auto home = home_folder();
  if (home.empty()) return std::nullopt;
  return home / ".brannowick";
}

namespace {

struct FolderLock {
  std::mutex mutex;
  bool forgone = false;
  std::filesystem::path folder;  // the folder `fd` holds
  fw::proc::UniqueFd fd;
};

FolderLock& folder_lock() {
  static FolderLock* lock = new FolderLock;  // held until the process ends, never released
  return *lock;
}

}  // namespace

BridgeFolderAnswer hold_bridge_folder() {
  auto& lock = folder_lock();
  std::lock_guard guard(lock.mutex);
  if (lock.forgone) return {BridgeFolderHold::HeldElsewhere, {}};
  auto dir = bridge_config_dir();
  if (!dir) return {BridgeFolderHold::Unavailable, "there is no Bridge folder"};
  auto folder = dir->empty() ? std::filesystem::path(".") : *dir;
  if (lock.fd && lock.folder == folder) return {BridgeFolderHold::Held, {}};
  lock.fd.reset();
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  // The lock is on the folder itself, not on a file in it: it needs no write access, and
  // whatever path leads to the folder (a link, a relative name) meets the same lock.
  fw::proc::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return {BridgeFolderHold::Unavailable, folder.string() + ": " + std::strerror(errno)};
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return {BridgeFolderHold::HeldElsewhere, {}};
    return {BridgeFolderHold::Unavailable, folder.string() + " cannot be locked: " + std::strerror(errno)};
  }
  lock.folder = std::move(folder);
  lock.fd = std::move(fd);
  return {BridgeFolderHold::Held, {}};
}

void forgo_bridge_folder() {
  auto& lock = folder_lock();
  std::lock_guard guard(lock.mutex);
  lock.forgone = true;
  lock.fd.reset();
}

std::optional<std::filesystem::path> bridge_file(std::string_view name) {
  auto dir = bridge_config_dir();
  if (!dir) return std::nullopt;
  return *dir / name;
}

std::optional<nlohmann::json> read_json_file(const std::optional<std::filesystem::path>& path) {
  if (!path) return std::nullopt;
  auto text = fw::read_small_file(*path, kMaxBridgeJsonBytes);
  if (!text) return std::nullopt;
  return bridge::parse_json_text(*text);
}

std::optional<bridge::BridgeConfig> read_bridge_config() {
  std::optional<std::filesystem::path> path;
  if (auto config = non_empty_variable(kBridgeConfigVariable)) {
    path = std::filesystem::path(*config);
  } else {
    path = bridge_file("bridge.json");
  }
  auto value = read_json_file(path);
  if (!value) return std::nullopt;
  return bridge::parse_bridge_config(*value);
}

std::optional<bridge::BridgeStatusFile> read_bridge_status() {
  auto value = read_json_file(bridge_file(kStatusFileName));
  if (!value) return std::nullopt;
  return bridge::parse_bridge_status(*value);
}

std::optional<std::filesystem::path> find_bridge_executable() {
  auto dir = fw::proc::executable_dir();
  if (!dir) return std::nullopt;
  return find_bridge_executable_in(*dir);
}

std::optional<std::filesystem::path> find_bridge_executable_in(const std::filesystem::path& dir) {
  auto path = dir / kBridgeExecutableName;
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  if (static_cast<std::uintmax_t>(info.st_size) < kMinBridgeExecutableBytes) return std::nullopt;
  return path;
}

std::optional<std::filesystem::path> find_bridge_keeper() {
  auto dir = fw::proc::executable_dir();
  if (!dir) return std::nullopt;
  // Installed, it is a helper program under libexec; in a build tree, beside the shell.
  for (const auto& path : {(*dir / BRANNOWICK_KEEPER_FROM_PROGRAM / kKeeperName).lexically_normal(), *dir / kKeeperName}) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0) return path;
  }
  return std::nullopt;
}

std::optional<std::string> unsafe_program_reason(const std::filesystem::path& program) {
  const uid_t me = ::geteuid();
  auto owner_problem = [&](const std::filesystem::path& path, const struct stat& info) -> std::optional<std::string> {
    if (info.st_uid != me && info.st_uid != 0) return path.string() + " belongs to another user";
    return std::nullopt;
  };
  auto check_file = [&](const std::filesystem::path& path) -> std::optional<std::string> {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return path.string() + " cannot be read";
    if (auto problem = owner_problem(path, info)) return problem;
    if (info.st_mode & (S_IWGRP | S_IWOTH)) return path.string() + " can be changed by other users";
    return std::nullopt;
  };
  auto check_folders = [&](std::filesystem::path folder) -> std::optional<std::string> {
    for (;;) {
      struct stat info {};
      if (::stat(folder.c_str(), &info) != 0) return folder.string() + " cannot be read";
      if (auto problem = owner_problem(folder, info)) return problem;
      // The group's members are other users too: in a folder they can write, they can put
      // another program in the Bridge's place.
      if ((info.st_mode & (S_IWGRP | S_IWOTH)) && !(info.st_mode & S_ISVTX)) {
        return folder.string() + " can be changed by other users";
      }
      if (!folder.has_relative_path()) return std::nullopt;
      folder = folder.parent_path();
    }
  };
  std::error_code error;
  auto absolute = std::filesystem::absolute(program, error);
  if (error) return program.string() + " cannot be found";
  auto real = std::filesystem::canonical(absolute, error);
  if (error) return program.string() + " cannot be found";
  if (auto problem = check_file(real)) return problem;
  if (auto problem = check_folders(real.parent_path())) return problem;
  // A link on the way: whoever can replace the link can point it elsewhere.
  if (absolute.lexically_normal() != real) {
    if (auto problem = check_folders(absolute.lexically_normal().parent_path())) return problem;
  }
  return std::nullopt;
}

std::optional<fw::proc::UniqueFd> open_bridge_log(const std::filesystem::path& path) {
  if (!path.has_parent_path()) return std::nullopt;
  std::error_code error;
  std::filesystem::create_directories(path.parent_path(), error);
  if (error) return std::nullopt;
  off_t size = 0;
  return open_regular(path, O_WRONLY | O_APPEND | O_CREAT, size);
}

std::expected<void, std::string> write_small_file(const std::filesystem::path& path, std::string_view text) {
  errno = 0;
  off_t size = 0;
  auto fd = open_regular(path, O_WRONLY | O_CREAT | O_TRUNC, size);
  if (!fd) {
    const bool other_kind = errno == 0 || errno == ELOOP || errno == EISDIR;
    return std::unexpected(other_kind ? describe_non_regular(path) : std::string(std::strerror(errno)));
  }
  std::size_t written = 0;
  while (written < text.size()) {
    ssize_t n = ::write(fd->get(), text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::unexpected(std::string(n < 0 ? std::strerror(errno) : "nothing was written"));
    written += static_cast<std::size_t>(n);
  }
  return {};
}

std::expected<void, std::string> write_pause_marker() {
  auto dir = bridge_config_dir();
  if (!dir) return {};  // no folder: nothing is stored, as before any pause
  const auto marker = *dir / kPausedMarkerName;
  std::error_code error;
  std::filesystem::create_directories(*dir, error);
  if (auto written = write_small_file(marker, kPausedMarkerText); !written) {
    // What stands in its place and is never written through (a link to a file, a folder)
    // still keeps the next start from running the Bridge, which tests only that it exists.
    if (std::filesystem::exists(marker, error)) return {};
    return std::unexpected(marker.string() + ": " + written.error());
  }
  return {};
}

std::expected<void, std::string> remove_pause_marker() {
  auto dir = bridge_config_dir();
  if (!dir) return {};
  const auto marker = *dir / kPausedMarkerName;
  // Only the marker goes, or a link in its place; a folder there with something in it is not
  // the shell's to empty.
  if (::unlink(marker.c_str()) == 0 || errno == ENOENT) return {};
  if (errno == EISDIR && ::rmdir(marker.c_str()) == 0) return {};
  return std::unexpected(marker.string() + ": " + std::strerror(errno));
}

std::optional<std::string> read_bridge_log_tail() {
  auto path = bridge_file(kBridgeLogName);
  if (!path) return std::nullopt;
  off_t size = 0;
  auto fd = open_regular(*path, O_RDONLY, size);
  if (!fd) return std::nullopt;
  off_t start = size >= static_cast<off_t>(kLogTailBytes) ? size - static_cast<off_t>(kLogTailBytes) : 0;
  auto tail = read_at(fd->get(), start, kLogTailBytes);
  if (!tail || !text::is_valid_utf8(*tail)) return std::nullopt;
  return tail;
}

}  // namespace shell
