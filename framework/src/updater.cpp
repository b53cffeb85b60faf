#include "fw/updater.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>
#include <algorithm>

#include "fw/app.h"
#include "fw/http.h"
#include "rendering.h"
#include "updates/http_status.h"
#include "updates/minisign.h"
#include "updates/release_manifest.h"
#include "updates/semantic_version.h"
#include "url/url.h"

namespace fw::updater {
namespace {

constexpr std::chrono::minutes kFeedTimeout{1};

struct SelfUpdateState {
  Settings defaults;
};

bool is_https(const std::string& address) {
  auto parsed = url::parse(address);
  return parsed && parsed->scheme == "https";
}

bool is_success(long status) { return status >= 200 && status <= 299; }

std::string system_error(const std::string& what) { return what + ": " + std::strerror(errno); }

bool allows_running_programs(const std::string& folder) {
  struct statvfs info {};
  return ::statvfs(folder.c_str(), &info) == 0 && (info.f_flag & ST_NOEXEC) == 0;
}

constexpr std::string_view kFolderPrefix = "brannowick-update-";

// Where packages go, in the order they are tried: the per-user runtime folder, then a folder
// of the per-user cache.
std::vector<std::string> package_bases() {
  std::vector<std::string> bases;
  if (const char* runtime = g_get_user_runtime_dir(); runtime && *runtime) bases.emplace_back(runtime);
  std::string cache = std::string(g_get_user_cache_dir()) + "/brannowick-desktop-updates";
  if (std::ranges::find(bases, cache) == bases.end()) bases.push_back(cache);
  return bases;
}

// The bases whose file system lets a program run: a runtime folder mounted noexec would refuse
// to start the installer after the whole download.
std::expected<std::vector<std::string>, std::string> runnable_bases() {
  std::vector<std::string> runnable;
  std::string refused;
  for (auto& base : package_bases()) {
    (void)g_mkdir_with_parents(base.c_str(), 0700);
    if (allows_running_programs(base)) {
      runnable.push_back(std::move(base));
    } else {
      refused += (refused.empty() ? "" : ", ") + base;
    }
  }
  if (runnable.empty()) {
    return std::unexpected("no folder can run the installer: " + refused + " cannot run programs (mounted noexec)");
  }
  return runnable;
}

// Whether a write failed for want of room on its file system.
bool out_of_room(int error) { return error == ENOSPC || error == EDQUOT || error == EFBIG; }

struct PrivateFolder {
  std::string path;
  int lock_fd = -1;
};

// A fresh folder in `base` only this user can enter or write, made by mkdtemp (mode 0700), and
// locked for as long as the pass holds it: a folder nobody holds is a leftover.
std::expected<PrivateFolder, std::string> private_folder(const std::string& base, bool& no_room) {
  std::string pattern = base + "/" + std::string(kFolderPrefix) + "XXXXXX";
  if (!::mkdtemp(pattern.data())) {
    no_room = out_of_room(errno);
    return std::unexpected(system_error("could not create a folder for the installer"));
  }
  const int lock_fd = ::open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat info {};
  if (lock_fd < 0 || ::flock(lock_fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(lock_fd, &info) != 0 ||
      info.st_uid != ::geteuid() || (info.st_mode & 077) != 0 || info.st_nlink == 0) {
    if (lock_fd >= 0) ::close(lock_fd);
    ::rmdir(pattern.c_str());
    return std::unexpected(std::string("the installer's folder is not private"));
  }
  return PrivateFolder{std::move(pattern), lock_fd};
}

bool write_all(int fd, std::string_view bytes) {
  for (std::size_t written = 0; written < bytes.size();) {
    ssize_t step = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (step < 0 && errno == EINTR) continue;
    if (step <= 0) return false;
    written += static_cast<std::size_t>(step);
  }
  return true;
}

// The prehash of the file behind `fd`, read from its start.
std::expected<updates::minisign::Prehash, std::string> hash_file(int fd) {
  updates::minisign::FileHasher hasher;
  std::vector<char> block(256 * 1024);
  for (off_t offset = 0;;) {
    ssize_t got = ::pread(fd, block.data(), block.size(), offset);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected(system_error("could not read the downloaded update"));
    if (got == 0) break;
    hasher.update(std::string_view(block.data(), static_cast<std::size_t>(got)));
    offset += got;
  }
  return hasher.finish();
}

void start_own_session(gpointer) { ::setsid(); }

}  // namespace

http::Request package_request(const Settings& settings, const std::string& url) {
  http::Request request;
  request.url = url;
  request.headers = {{"Accept", "application/octet-stream"},
                     {"Accept-Encoding", "identity"},
                     {"User-Agent", settings.user_agent}};
  // A slow line may take long for the largest package; a download that keeps moving is never
  // cut for the time it takes. One that stalls, or grows past the size limit, is.
  request.timeout = std::chrono::milliseconds::zero();
  request.low_speed_bytes = settings.stall_bytes_per_second;
  request.low_speed_time = settings.stall_time;
  request.max_body_bytes = kMaxPackageBytes;
  request.https_only = true;
  return request;
}

void remove_leftover_packages() {
  for (const auto& base : package_bases()) {
    std::error_code error;
    std::vector<std::filesystem::path> leftovers;
    for (const auto& entry : std::filesystem::directory_iterator(base, error)) {
      if (!entry.path().filename().string().starts_with(kFolderPrefix)) continue;
      leftovers.push_back(entry.path());
    }
    for (const auto& folder : leftovers) {
      // Only a folder of this user's own that no pass (of any shell) holds; a link is not followed.
      const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) continue;
      struct stat info {};
      if (::fstat(fd, &info) == 0 && info.st_uid == ::geteuid() && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        std::filesystem::remove_all(folder, error);
      }
      ::close(fd);
    }
  }
}

DownloadedPackage::DownloadedPackage(DownloadedPackage&& other) noexcept
    : folder_(std::exchange(other.folder_, {})),
      path_(std::exchange(other.path_, {})),
      fd_(std::exchange(other.fd_, -1)),
      lock_fd_(std::exchange(other.lock_fd_, -1)) {}

DownloadedPackage::~DownloadedPackage() {
  if (fd_ >= 0) ::close(fd_);
  if (!folder_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  // Unlocked only once it is gone, so that nobody else takes it for a leftover meanwhile.
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

std::expected<Updater, std::string> Updater::make(Settings settings) {
  if (settings.endpoints.size() != 1) return std::unexpected(std::string("the updater needs exactly one feed address"));
  if (!is_https(settings.endpoints.front())) {
    return std::unexpected("the update feed must use the secure protocol https: " + settings.endpoints.front());
  }
  if (auto key = updates::minisign::read_public_key(settings.pubkey); !key) {
    return std::unexpected("the updater's public key: " + key.error());
  }
  if (auto version = updates::parse_semantic_version(settings.current_version); !version) {
    return std::unexpected("the running version: " + version.error());
  }
  return Updater(std::move(settings));
}

std::expected<std::optional<Release>, std::string> Updater::check() const {
  http::Request request;
  request.url = settings_.endpoints.front();
  request.headers = {{"Accept", "application/json"}, {"User-Agent", settings_.user_agent}};
  request.timeout = kFeedTimeout;
  request.low_speed_bytes = settings_.stall_bytes_per_second;
  request.low_speed_time = settings_.stall_time;
  request.max_body_bytes = updates::kMaxManifestBytes;
  request.https_only = true;
  auto answer = http::perform(request);
  if (!answer) return std::unexpected("could not fetch the update feed: " + answer.error());
  if (!is_success(answer->status)) {
    return std::unexpected("the update feed answered with status " + updates::status_text(answer->status));
  }
  auto release = updates::read_release_manifest(answer->body, settings_.target);
  if (!release) return std::unexpected(release.error());
  auto running = updates::parse_semantic_version(settings_.current_version);
  if (!running) return std::unexpected("the running version: " + running.error());
  if (updates::compare_precedence(release->parsed_version, *running) <= 0) return std::nullopt;
  return Release{release->version, release->url, release->signature};
}

std::expected<DownloadedPackage, std::string> Updater::download(const Release& release,
                                                                 const ChunkProgress& progress) const {
  if (!is_https(release.download_url)) {
    return std::unexpected("the update package must be downloaded over https: " + release.download_url);
  }
  // What earlier passes left behind goes first, so that it never takes the room this one needs.
  remove_leftover_packages();
  auto bases = runnable_bases();
  if (!bases) return std::unexpected(bases.error());
  // A download started again in the next folder tells its progress only past the point the
  // first one reached.
  std::uint64_t reported = 0;
  std::string failure;
  for (const auto& base : *bases) {
    bool no_room = false;
    auto package = download_into(base, release, progress, reported, no_room);
    if (package || !no_room) return package;
    failure = std::move(package.error());
  }
  return std::unexpected(failure);
}

std::expected<DownloadedPackage, std::string> Updater::download_into(const std::string& base, const Release& release,
                                                                      const ChunkProgress& progress,
                                                                      std::uint64_t& reported, bool& no_room) const {
  auto folder = private_folder(base, no_room);
  if (!folder) return std::unexpected(folder.error());
  std::string path = folder->path + "/brannowick-installer";
  // Readable and writable by this user only, and not executable until it is verified.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    no_room = out_of_room(errno);
    std::string error = system_error("could not write the update");
    ::rmdir(folder->path.c_str());
    ::close(folder->lock_fd);
    return std::unexpected(error);
  }
  DownloadedPackage package(folder->path, path, fd, folder->lock_fd);

  bool grew_past_announced = false;
  std::optional<std::string> write_error;
  http::Request request = package_request(settings_, release.download_url);
  // A failed status keeps no body and reports no progress.
  request.on_head = [](long status) { return is_success(status); };
  // Each chunk goes to the file as it arrives: memory stays flat however long the body is.
  request.on_body = [&](std::string_view chunk) {
    if (write_all(fd, chunk)) return true;
    no_room = out_of_room(errno);
    write_error = system_error("could not write the update");
    return false;
  };
  // Both counts are of the bytes on the wire, so a body a proxy compressed compares with the
  // length it announced.
  request.on_progress = [&](std::uint64_t received, std::optional<std::uint64_t> total) {
    if (total && received > *total) {
      grew_past_announced = true;
      return false;
    }
    if (progress && received > reported) progress(received - reported, total);
    reported = std::max(reported, received);
    return true;
  };
  auto answer = http::perform(request);
  if (grew_past_announced) return std::unexpected(std::string("the download grew past its announced length"));
  if (write_error) return std::unexpected(*write_error);
  if (!answer) return std::unexpected(answer.error());
  if (!is_success(answer->status)) return std::unexpected(updates::download_status_failure(answer->status));
  return package;
}

std::expected<VerifiedPackage, std::string> Updater::verify(DownloadedPackage package, const Release& release) const {
  auto key = updates::minisign::read_public_key(settings_.pubkey);
  if (!key) return std::unexpected("the updater's public key: " + key.error());
  auto hash = hash_file(package.fd_);
  if (!hash) return std::unexpected(hash.error());
  if (auto checked = updates::minisign::verify_file_hash(*key, release.signature, *hash); !checked) {
    return std::unexpected("the update was refused: " + checked.error());
  }
  return VerifiedPackage(std::move(package));
}

std::expected<void, std::string> Updater::install(VerifiedPackage& verified) const {
  DownloadedPackage& package = verified.package_;
  if (::fchmod(package.fd_, 0700) != 0 || ::fsync(package.fd_) != 0) {
    return std::unexpected(system_error("could not write the installer"));
  }
  // A file still open for writing cannot be run ("text file busy").
  const int fd = std::exchange(package.fd_, -1);
  if (::close(fd) != 0) return std::unexpected(system_error("could not write the installer"));
  std::string path = package.path_;
  gchar* argv[] = {path.data(), nullptr};
  g_auto(GStrv) environment = g_get_environ();
  for (const auto& name : detail::own_rendering_variables()) environment = g_environ_unsetenv(environment, name.c_str());
  g_autoptr(GError) error = nullptr;
  // Without DO_NOT_REAP_CHILD GLib starts the installer through an intermediate child, so it
  // is not ours; in a session of its own it outlives this process.
  if (!g_spawn_async(nullptr, argv, environment, GSpawnFlags(G_SPAWN_STDIN_FROM_DEV_NULL), start_own_session, nullptr,
                     nullptr, &error)) {
    // Nothing is left behind of a hand-over that did not happen: the package's folder goes
    // with it.
    return std::unexpected(std::string(error ? error->message : "could not start the installer"));
  }
  std::fflush(stdout);
  std::fflush(stderr);
  // The installer replaces this program: end at once, without the event loop's exit steps.
  _exit(0);
}

void use_self_update(Builder& builder, Settings defaults) {
  builder.plugin("updater", [](const AppHandle&) -> std::expected<void, std::string> { return {}; });
  builder.manage(std::make_shared<SelfUpdateState>(SelfUpdateState{std::move(defaults)}));
}

const Settings* self_update_settings(const AppHandle& app) {
  const auto* state = app.try_state<SelfUpdateState>();
  return state ? &state->defaults : nullptr;
}

}  // namespace fw::updater
