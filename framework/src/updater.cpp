#include "fw/updater.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "fw/app.h"
#include "fw/http.h"
#include "updates/http_status.h"
#include "updates/minisign.h"
#include "updates/release_manifest.h"
#include "updates/semantic_version.h"
#include "url/url.h"

namespace fw::updater {
namespace {

constexpr std::chrono::minutes kFeedTimeout{1};
// Long enough for the largest package on a slow line; a stalled server must not hold the
// update pass for ever.
constexpr std::chrono::minutes kDownloadTimeout{30};

struct SelfUpdateState {
  Settings defaults;
};

bool is_https(const std::string& address) {
  auto parsed = url::parse(address);
  return parsed && parsed->scheme == "https";
}

bool is_success(long status) { return status >= 200 && status <= 299; }

std::string system_error(const std::string& what) { return what + ": " + std::strerror(errno); }

struct FdCloser {
  void operator()(int* fd) const {
    if (*fd >= 0) ::close(*fd);
    delete fd;
  }
};

// A folder only this user can enter or write: the per-user runtime folder when there is one,
// else a fresh folder in the temporary folder, created with mode 0700 by mkdtemp.
std::expected<std::string, std::string> private_folder() {
  const char* runtime = g_get_user_runtime_dir();
  std::string base = runtime && *runtime ? runtime : g_get_tmp_dir();
  std::string pattern = base + "/brannowick-update-XXXXXX";
  if (!::mkdtemp(pattern.data())) return std::unexpected(system_error("could not create a folder for the installer"));
  struct stat info {};
  if (::lstat(pattern.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() ||
      (info.st_mode & 077) != 0) {
    return std::unexpected(std::string("the installer's folder is not private"));
  }
  return pattern;
}

std::expected<std::string, std::string> write_private_executable(const std::string& bytes) {
  auto folder = private_folder();
  if (!folder) return std::unexpected(folder.error());
  std::string path = *folder + "/brannowick-installer";
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
  if (fd < 0) return std::unexpected(system_error("could not write the installer"));
  std::unique_ptr<int, FdCloser> owned(new int(fd));
  for (std::size_t written = 0; written < bytes.size();) {
    ssize_t step = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (step < 0 && errno == EINTR) continue;
    if (step <= 0) return std::unexpected(system_error("could not write the installer"));
    written += static_cast<std::size_t>(step);
  }
  if (::fchmod(fd, 0700) != 0 || ::fsync(fd) != 0) return std::unexpected(system_error("could not write the installer"));
  *owned = -1;
  if (::close(fd) != 0) return std::unexpected(system_error("could not write the installer"));
  return path;
}

void start_own_session(gpointer) { ::setsid(); }

}  // namespace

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

std::expected<std::string, std::string> Updater::download(const Release& release, const ChunkProgress& progress) const {
  if (!is_https(release.download_url)) {
    return std::unexpected("the update package must be downloaded over https: " + release.download_url);
  }
  bool grew_past_announced = false;
  std::uint64_t reported = 0;
  http::Request request;
  request.url = release.download_url;
  // The identity encoding keeps the announced length comparable with the bytes received.
  request.headers = {{"Accept", "application/octet-stream"},
                     {"Accept-Encoding", "identity"},
                     {"User-Agent", settings_.user_agent}};
  request.timeout = kDownloadTimeout;
  request.max_body_bytes = kMaxPackageBytes;
  request.https_only = true;
  // A failed status keeps no body and reports no progress.
  request.on_head = [](long status) { return is_success(status); };
  request.on_progress = [&](std::uint64_t received, std::optional<std::uint64_t> total) {
    if (total && received > *total) {
      grew_past_announced = true;
      return false;
    }
    if (progress) progress(received - reported, total);
    reported = received;
    return true;
  };
  auto answer = http::perform(request);
  if (grew_past_announced) return std::unexpected(std::string("the download grew past its announced length"));
  if (!answer) return std::unexpected(answer.error());
  if (!is_success(answer->status)) return std::unexpected(updates::download_status_failure(answer->status));
  return std::move(answer->body);
}

std::expected<VerifiedPackage, std::string> Updater::verify(std::string package, const Release& release) const {
  auto key = updates::minisign::read_public_key(settings_.pubkey);
  if (!key) return std::unexpected("the updater's public key: " + key.error());
  if (auto checked = updates::minisign::verify_file(*key, release.signature, package); !checked) {
    return std::unexpected("the update was refused: " + checked.error());
  }
  return VerifiedPackage(std::move(package));
}

std::expected<void, std::string> Updater::install(const VerifiedPackage& package) const {
  auto path = write_private_executable(package.bytes());
  if (!path) return std::unexpected(path.error());
  gchar* argv[] = {path->data(), nullptr};
  g_autoptr(GError) error = nullptr;
  // Without DO_NOT_REAP_CHILD GLib starts the installer through an intermediate child, so it
  // is not ours; in a session of its own it outlives this process.
  if (!g_spawn_async(nullptr, argv, nullptr, GSpawnFlags(G_SPAWN_STDIN_FROM_DEV_NULL), start_own_session, nullptr,
                     nullptr, &error)) {
    // Nothing is left behind of a hand-over that did not happen.
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(*path).parent_path(), ignored);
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
