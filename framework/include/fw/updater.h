// The self-update facility: reads a JSON release feed over https, compares its version with the
// running one, downloads the package with progress, checks its minisign signature against the
// configured public key, and hands the package over to its installer, ending the process.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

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
};

struct Release {
  std::string version;
  std::string download_url;
  std::string signature;  // the base64 of a minisign signature file
};

// A package whose signature was checked; only `Updater::verify` makes one, and only a verified
// package is ever written to disk or started.
class VerifiedPackage {
 public:
  const std::string& bytes() const { return bytes_; }

 private:
  friend class Updater;
  explicit VerifiedPackage(std::string bytes) : bytes_(std::move(bytes)) {}
  std::string bytes_;
};

// Called for every received chunk with its length and the size the answer announced, if any.
using ChunkProgress = std::function<void(std::uint64_t chunk_length, std::optional<std::uint64_t> total)>;

class Updater {
 public:
  // Refuses a feed address that is not https, and a public key or version that does not read.
  static std::expected<Updater, std::string> make(Settings settings);

  // Blocking. None when the feed offers no version newer than the running one.
  std::expected<std::optional<Release>, std::string> check() const;

  // Blocking. The whole package; a status outside 200 to 299 fails with
  // "`Download request failed with status: 404 Not Found`" and reports no progress.
  std::expected<std::string, std::string> download(const Release& release, const ChunkProgress& progress) const;

  std::expected<VerifiedPackage, std::string> verify(std::string package, const Release& release) const;

  // Writes the package as a private executable file, starts it detached and ends the process
  // with exit code 0. Returns only when that failed.
  std::expected<void, std::string> install(const VerifiedPackage& package) const;

  const Settings& settings() const { return settings_; }

 private:
  explicit Updater(Settings settings) : settings_(std::move(settings)) {}
  Settings settings_;
};

// The facility's plug-in: keeps `defaults` as application state for every later pass.
void use_self_update(Builder& builder, Settings defaults);
// The settings registered with the plug-in; none without it.
const Settings* self_update_settings(const AppHandle& app);

}  // namespace fw::updater
