// The self-update facility against an update host serving over https on loopback: how the
// package travels (streamed into a private file, decoded when a proxy compressed it, cut off
// when it stalls, never over plain http) and where it lands (never on a file system that
// cannot run it). Packages are signed by the real minisign tool with the test key.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <glib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <optional>
#include <string>
#include <vector>

#include "../support/minisign_cli.h"
#include "fw/http.h"
#include "fw/updater.h"
#include "standin_updates.h"

namespace {

using namespace std::chrono_literals;
using Package = standin::UpdateHost::Package;

constexpr const char* kPackagePath = "/packages/brannowick-0.4.0.run";

class UpdaterFacility : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() / ("brannowick-facility-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder_);
    auto host = standin::UpdateHost::start(folder_ / "tls");
    ASSERT_TRUE(host) << host.error();
    host_ = std::move(*host);
    fw::http::set_extra_ca_file(host_->ca_file().string());
  }
  void TearDown() override {
    fw::http::set_extra_ca_file("");
    host_.reset();
    std::filesystem::remove_all(folder_);
  }

  fw::updater::Updater updater(std::chrono::seconds stall_time = 60s) {
    fw::updater::Settings settings{.endpoints = {host_->url("/latest.json")},
                                   .pubkey = signer_.public_key_setting(),
                                   .current_version = "0.3.5",
                                   .user_agent = "brannowick-desktop/0.3.5"};
    settings.stall_time = stall_time;
    auto made = fw::updater::Updater::make(settings);
    EXPECT_TRUE(made) << made.error();
    return std::move(*made);
  }

  // Publishes `package` and gives the release that names it, signed for `bytes`.
  fw::updater::Release publish(const std::string& bytes, Package package) {
    auto signature = signer_.sign(bytes);
    EXPECT_TRUE(signature);
    host_->set_package("brannowick-0.4.0.run", std::move(package));
    return {"0.4.0", host_->url(kPackagePath), minisign_cli::base64(signature.value_or(""))};
  }

  static std::string package_bytes(std::size_t size) {
    std::string bytes = "#!/bin/sh\nexit 0\n#";
    while (bytes.size() < size) bytes += "padding " + std::to_string(bytes.size()) + "\n";
    return bytes;
  }

  std::filesystem::path folder_;
  std::unique_ptr<standin::UpdateHost> host_;
  minisign_cli::Signer signer_{std::filesystem::path(BRANNOWICK_AGENDA_FIXTURES).parent_path()};
};

struct Progress {
  std::uint64_t received = 0;
  std::vector<std::optional<std::uint64_t>> totals;
  fw::updater::ChunkProgress callback() {
    return [this](std::uint64_t chunk, std::optional<std::uint64_t> total) {
      received += chunk;
      totals.push_back(total);
    };
  }
};

// The download lands in a private file, not executable before it is verified; verification
// reads it back from there. The answer's length is announced, sent in chunks, or compressed by
// a proxy that was not asked to (whose announced length is the compressed one).
TEST_F(UpdaterFacility, APackageIsStreamedIntoAPrivateFileAndVerifiedFromIt) {
  const std::string bytes = package_bytes(700 * 1024);
  struct Case {
    const char* name;
    Package package;
    std::optional<std::uint64_t> total;  // the total every progress event carries
  };
  std::vector<Case> cases{
      {"announced length", Package{bytes, 200, bytes.size()}, bytes.size()},
      {"no Content-Length", Package{bytes}, std::nullopt},
      {"compressed by a proxy", Package{.bytes = bytes, .gzip = true}, std::nullopt},
  };
  auto facility = updater();
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool compressed = c.package.gzip;
    auto release = publish(bytes, std::move(c.package));
    Progress progress;
    auto package = facility.download(release, progress.callback());
    ASSERT_TRUE(package) << package.error();

    const std::filesystem::path path = package->path();
    struct stat file {}, folder {};
    ASSERT_EQ(::stat(path.c_str(), &file), 0);
    ASSERT_EQ(::stat(path.parent_path().c_str(), &folder), 0);
    EXPECT_EQ(file.st_mode & 0777, 0600u);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    EXPECT_EQ(minisign_cli::read_file(path), bytes);
    ASSERT_FALSE(progress.totals.empty());
    if (compressed) {
      // Progress counts what came over the wire, against the compressed length announced.
      const auto announced = progress.totals.front();
      ASSERT_TRUE(announced);
      EXPECT_LT(*announced, bytes.size());
      EXPECT_EQ(progress.received, *announced);
    } else {
      EXPECT_EQ(progress.received, bytes.size());
      for (const auto& total : progress.totals) EXPECT_EQ(total, c.total);
    }
    const auto headers = host_->last_package_request_headers();
    EXPECT_EQ(headers.count("accept-encoding"), 1u);
    if (headers.count("accept-encoding")) {
      EXPECT_EQ(headers.find("accept-encoding")->second, "identity");
    }

    auto verified = facility.verify(std::move(*package), release);
    ASSERT_TRUE(verified) << verified.error();
    EXPECT_EQ(verified->path(), path.string());
  }
}

TEST_F(UpdaterFacility, AFailedDownloadOrVerificationLeavesNothingBehind) {
  const std::string bytes = package_bytes(64 * 1024);
  auto facility = updater();
  std::string tampered = bytes;
  tampered[100] ^= 1;
  auto release = publish(bytes, Package{tampered});
  auto package = facility.download(release, {});
  ASSERT_TRUE(package) << package.error();
  const std::filesystem::path folder = std::filesystem::path(package->path()).parent_path();
  auto verified = facility.verify(std::move(*package), release);
  ASSERT_FALSE(verified);
  EXPECT_EQ(verified.error(), "the update was refused: the signature does not match the downloaded file");
  EXPECT_FALSE(std::filesystem::exists(folder));

  // Cut short: the connection closes before the announced length.
  release = publish(bytes, Package{bytes, 200, bytes.size() + 5000});
  auto cut_short = facility.download(release, {});
  ASSERT_FALSE(cut_short);
  EXPECT_TRUE(cut_short.error().starts_with("transfer closed with ")) << cut_short.error();
}

// A server that sends half the package and stops is cut off once the transfer has moved
// (almost) nothing for the stall time; so is a feed that never answers.
TEST_F(UpdaterFacility, AStalledTransferIsCutOff) {
  const std::string bytes = package_bytes(256 * 1024);
  auto release = publish(bytes, Package{bytes, 200, bytes.size(), bytes.size() / 2});
  auto facility = updater(2s);
  Progress progress;
  const auto started = std::chrono::steady_clock::now();
  auto package = facility.download(release, progress.callback());
  ASSERT_FALSE(package);
  EXPECT_TRUE(package.error().starts_with("Operation too slow")) << package.error();
  EXPECT_GE(progress.received, bytes.size() / 2);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);

  host_->set_feed("{}", 200, /*hold=*/true);
  auto checked = facility.check();
  ASSERT_FALSE(checked);
  EXPECT_NE(checked.error().find("Operation too slow"), std::string::npos) << checked.error();
  host_->release_paused_download();
}

// A download on a slow line that keeps moving runs as long as it takes: the request that
// fetches the package has no whole-transfer time limit (libcurl's 0), only the stall cut and
// the size limit.
TEST_F(UpdaterFacility, ADownloadThatKeepsMovingHasNoTimeLimit) {
  fw::updater::Settings settings{.endpoints = {host_->url("/latest.json")}, .user_agent = "brannowick-desktop/0.3.5"};
  settings.stall_bytes_per_second = 512;
  settings.stall_time = 90s;
  const auto request = fw::updater::package_request(settings, host_->url(kPackagePath));
  EXPECT_EQ(request.timeout, 0ms) << "a whole-download limit of " << request.timeout.count() << " ms";
  EXPECT_EQ(request.low_speed_bytes, 512u);
  EXPECT_EQ(request.low_speed_time, 90s);
  EXPECT_EQ(request.max_body_bytes, fw::updater::kMaxPackageBytes);
  EXPECT_TRUE(request.https_only);
  EXPECT_EQ(request.url, host_->url(kPackagePath));
}

// A redirect from the https host to a plain http address is not followed: nothing reaches the
// http server.
TEST_F(UpdaterFacility, AnHttpsToHttpRedirectIsRefused) {
  httplib::Server plain;
  bool reached = false;
  plain.Get(".*", [&](const httplib::Request&, httplib::Response& response) {
    reached = true;
    response.set_content("never", "application/octet-stream");
  });
  const int port = plain.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread serving([&] { plain.listen_after_bind(); });
  const std::string bytes = package_bytes(1024);
  auto release = publish(bytes, Package{.bytes = bytes,
                                        .redirect_to = "http://127.0.0.1:" + std::to_string(port) + "/p.run"});
  auto package = updater().download(release, {});
  plain.stop();
  serving.join();
  ASSERT_FALSE(package);
  EXPECT_NE(package.error().find("http"), std::string::npos) << package.error();
  EXPECT_FALSE(reached);
}

// Runs `body` with a mount namespace of its own, where tmpfs file systems can be mounted over
// this user's folders without anyone else seeing them. Gives what `body` gives; 77 when no
// namespace could be made.
int in_private_mounts(const std::function<int()>& body) {
  // On a thread of its own, whose mounts no other thread sees and which go with it. A forked
  // child of this threaded process would run the download after the fork, and could wait for
  // ever on a lock that another thread held at that moment: the sanitizer's allocator did.
  int result = -1;
  std::thread([&] {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      result = 77;
      return;
    }
    result = body();
  }).join();
  return result;
}

bool mount_tmpfs(const std::string& where, bool noexec, const std::string& options = "mode=0700") {
  std::filesystem::create_directories(where);
  return ::mount("tmpfs", where.c_str(), "tmpfs", MS_NOSUID | MS_NODEV | (noexec ? MS_NOEXEC : 0), options.c_str()) == 0;
}

// The update folders (brannowick-update-…) directly in `base`.
std::vector<std::string> update_folders(const std::string& base) {
  std::vector<std::string> found;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(base, error)) {
    if (entry.path().filename().string().starts_with("brannowick-update-")) found.push_back(entry.path());
  }
  return found;
}

// A runtime folder mounted noexec would refuse to start the installer after a whole download:
// the package goes to the private cache folder instead; when no folder can run it, the
// download fails before it starts.
TEST_F(UpdaterFacility, ANoexecFolderIsNeverUsedForThePackage) {
  const std::string runtime = g_get_user_runtime_dir();
  const std::string cache = std::string(g_get_user_cache_dir()) + "/brannowick-desktop-updates";
  const std::string bytes = package_bytes(4096);
  auto release = publish(bytes, Package{bytes});
  auto facility = updater();

  const int cache_used = in_private_mounts([&] {
    if (!mount_tmpfs(runtime, true) || !mount_tmpfs(cache, false)) return 78;
    auto package = facility.download(release, {});
    if (!package) return 1;
    if (!package->path().starts_with(cache + "/")) return 2;
    return facility.verify(std::move(*package), release) ? 0 : 3;
  });
  if (cache_used == 77 || cache_used == 78) GTEST_SKIP() << "no mount namespace of our own (needs root)";
  EXPECT_EQ(cache_used, 0);
  EXPECT_EQ(std::ranges::count(host_->requested_paths(), std::string(kPackagePath)), 1);

  const int refused = in_private_mounts([&] {
    if (!mount_tmpfs(runtime, true) || !mount_tmpfs(cache, true)) return 78;
    auto package = facility.download(release, {});
    if (package) return 1;
    return package.error().starts_with("no folder can run the installer: ") &&
                   package.error().ends_with(" cannot run programs (mounted noexec)")
               ? 0
               : 2;
  });
  EXPECT_EQ(refused, 0);
  // Said before downloading: the host saw no second request.
  EXPECT_EQ(std::ranges::count(host_->requested_paths(), std::string(kPackagePath)), 1);
}

// A runtime folder on a small file system that the package does not fit: the download starts
// again in the cache folder, tells its progress once, and leaves nothing in the full folder.
TEST_F(UpdaterFacility, AFolderWithoutRoomGivesWayToTheNext) {
  const std::string runtime = g_get_user_runtime_dir();
  const std::string cache = std::string(g_get_user_cache_dir()) + "/brannowick-desktop-updates";
  const std::string bytes = package_bytes(768 * 1024);
  auto release = publish(bytes, Package{bytes, 200, bytes.size()});
  auto facility = updater();
  const int result = in_private_mounts([&] {
    if (!mount_tmpfs(runtime, false, "mode=0700,size=256k") || !mount_tmpfs(cache, false)) return 78;
    std::uint64_t received = 0;
    auto package = facility.download(release, [&](std::uint64_t chunk, std::optional<std::uint64_t>) { received += chunk; });
    if (!package) {
      std::fprintf(stderr, "download failed: %s\n", package.error().c_str());
      return 1;
    }
    if (!package->path().starts_with(cache + "/")) return 2;
    if (received != bytes.size()) return 3;
    if (runtime != std::filesystem::path(cache).parent_path() && !update_folders(runtime).empty()) return 4;
    return facility.verify(std::move(*package), release) ? 0 : 5;
  });
  if (result == 77 || result == 78) GTEST_SKIP() << "no mount namespace of our own (needs root)";
  EXPECT_EQ(result, 0) << "1: failed, 2: not in the cache folder, 3: progress told twice, 4: left in the full folder";
  // The first attempt ran out of room part-way: the package was asked for twice.
  EXPECT_EQ(std::ranges::count(host_->requested_paths(), std::string(kPackagePath)), 2);
}

// What passes left behind goes before the next download: the folder of a pass that died with
// its download, and one of a hand-over. A folder that a pass still holds stays, and so does
// anything that is not an update folder of this user's.
TEST_F(UpdaterFacility, WhatEarlierPassesLeftBehindIsRemovedAndAHeldFolderStays) {
  const std::string runtime = g_get_user_runtime_dir();
  const std::string cache = std::string(g_get_user_cache_dir()) + "/brannowick-desktop-updates";
  const std::string bytes = package_bytes(64 * 1024);
  auto release = publish(bytes, Package{bytes});
  auto facility = updater();
  const int result = in_private_mounts([&] {
    if (!mount_tmpfs(runtime, false) || !mount_tmpfs(cache, false)) return 78;
    // A pass that ended in the middle (its process died) leaves its download.
    const pid_t died = ::fork();
    if (died == 0) {
      auto package = facility.download(release, {});
      ::_exit(package ? 0 : 1);
    }
    int status = 0;
    if (died < 0 || ::waitpid(died, &status, 0) != died || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return 1;
    // A hand-over's folder, in the cache folder.
    const std::string handed_over = cache + "/brannowick-update-Ab12Cd";
    std::filesystem::create_directories(handed_over);
    std::ofstream(handed_over + "/brannowick-installer") << bytes;
    // Not update folders: a link named like one (to a folder of ours), a file, another folder.
    const std::string elsewhere = cache + "/elsewhere";
    std::filesystem::create_directories(elsewhere);
    std::filesystem::create_directory_symlink(elsewhere, cache + "/brannowick-update-link");
    std::ofstream(cache + "/brannowick-update-file") << "x";
    auto leftovers = update_folders(runtime);
    auto in_cache = update_folders(cache);
    leftovers.insert(leftovers.end(), in_cache.begin(), in_cache.end());
    if (leftovers.size() != 4) return 2;

    // This pass holds its folder while it downloads, verifies and hands over.
    auto held = facility.download(release, {});
    if (!held) return 3;
    const std::string held_folder = std::filesystem::path(held->path()).parent_path();
    fw::updater::remove_leftover_packages();
    for (const auto& folder : leftovers) {
      if (folder.ends_with("-link") || folder.ends_with("-file")) {
        if (!std::filesystem::exists(std::filesystem::symlink_status(folder))) return 4;
      } else if (std::filesystem::exists(folder)) {
        return 5;
      }
    }
    if (!std::filesystem::exists(held_folder) || !std::filesystem::exists(elsewhere)) return 6;
    if (!facility.verify(std::move(*held), release)) return 7;
    return 0;
  });
  if (result == 77 || result == 78) GTEST_SKIP() << "no mount namespace of our own (needs root)";
  EXPECT_EQ(result, 0) << "2: no leftovers made, 4: a non-folder was removed, 5: a leftover stayed, 6: a held folder "
                          "or another folder went";
}

}  // namespace
