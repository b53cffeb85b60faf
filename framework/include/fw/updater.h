// The self-update facility: reads a JSON release feed over https, compares its version with the
// running one, streams the package into a private file with progress, checks that file's
// minisign signature against the configured public key, and hands it over as the installer,
// ending the process.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "fw/http.h"

namespace fw {
class Builder;
class AppHandle;
}  // namespace fw

namespace fw::updater {

// The largest package accepted; a download announced or grown past it is cut off.
inline constexpr std::uint64_t kMaxPackageBytes = 512ull << 20;

struct Settings {
  std::vector<std::string> endpoints;  // the feed's address; exactly one is used
  std::string pubkey;                  // a minisign public key: the base64 of its key file
  std::string current_version;         // the running program's semantic version
  std::string user_agent;              // product token and version
  std::string target = "linux-x86_64";
  // A feed or package transfer that moves less than this many bytes a second for
  // `stall_time` is cut off, so a stalled server cannot hold the update work for long.
  std::uint32_t stall_bytes_per_second = 1024;
  std::chrono::seconds stall_time{60};
};

struct Release {
  std::string version;
  std::string download_url;
  std::string signature;  // the base64 of a minisign signature file
};

// A downloaded package: a file only this user can read, in a fresh folder only this user can
// enter, on a file system that lets it run. The folder goes with the object unless the
// package was handed over.
class DownloadedPackage {
 public:
  DownloadedPackage(DownloadedPackage&& other) noexcept;
  DownloadedPackage& operator=(DownloadedPackage&&) = delete;
  DownloadedPackage(const DownloadedPackage&) = delete;
  ~DownloadedPackage();

  const std::string& path() const { return path_; }

 private:
  friend class Updater;
  DownloadedPackage(std::string folder, std::string path, int fd, int lock_fd)
      : folder_(std::move(folder)), path_(std::move(path)), fd_(fd), lock_fd_(lock_fd) {}
  std::string folder_;
  std::string path_;
  int fd_ = -1;
  int lock_fd_ = -1;  // holds the folder's lock: a folder nobody holds is a leftover
};

// A package whose signature was checked from its file; only `Updater::verify` makes one, and
// only a verified package is ever made executable or started.
class VerifiedPackage {
 public:
  const std::string& path() const { return package_.path(); }

 private:
  friend class Updater;
  explicit VerifiedPackage(DownloadedPackage package) : package_(std::move(package)) {}
  DownloadedPackage package_;
};

// Called for every received chunk with its length and the size the answer announced, if any.
using ChunkProgress = std::function<void(std::uint64_t chunk_length, std::optional<std::uint64_t> total)>;

class Updater {
 public:
  // Refuses a feed address that is not https, and a public key or version that does not read.
  static std::expected<Updater, std::string> make(Settings settings);

  // Blocking. None when the feed offers no version newer than the running one.
  std::expected<std::optional<Release>, std::string> check() const;

  // Blocking. Removes what earlier passes left behind (remove_leftover_packages), chooses the
  // package's private folder (failing before any request when no folder of this user lets a
  // program run), then streams the package into it; a folder that runs out of room gives way
  // to the next one, where the download starts again. A status
  // outside 200 to 299 fails with "`Download request failed with status: 404 Not Found`" and
  // reports no progress.
  std::expected<DownloadedPackage, std::string> download(const Release& release, const ChunkProgress& progress) const;

  // Reads the file back and checks its signature.
  std::expected<VerifiedPackage, std::string> verify(DownloadedPackage package, const Release& release) const;

  // Makes the verified file executable, starts it detached and ends the process with exit
  // code 0. Returns only when that failed.
  std::expected<void, std::string> install(VerifiedPackage& package) const;

  const Settings& settings() const { return settings_; }

 private:
  explicit Updater(Settings settings) : settings_(std::move(settings)) {}
  // One download into a fresh folder of `base`; `no_room` tells whether it failed for want of room.
  std::expected<DownloadedPackage, std::string> download_into(const std::string& base, const Release& release,
                                                              const ChunkProgress& progress, std::uint64_t& reported,
                                                              bool& no_room) const;
  Settings settings_;
};

// Blocking. Removes the package folders that no update pass holds any more: those of a
// hand-over (the installer ran from there, and this process ended) and of a pass that ended
// without tidying up. A folder that a pass of any shell still holds stays.
void remove_leftover_packages();

// The request that downloads a package from `url`: cut off when it stalls (see Settings) or
// grows past kMaxPackageBytes, but never for the time a download that keeps moving takes.
http::Request package_request(const Settings& settings, const std::string& url);

// The facility's plug-in: keeps `defaults` as application state for every later pass.
void use_self_update(Builder& builder, Settings defaults);
// The settings registered with the plug-in; none without it.
const Settings* self_update_settings(const AppHandle& app);

}  // namespace fw::updater
