// The update host of the stand-in service: the release feed and its packages over https on
// loopback, with a certificate of a CA made for the test by the openssl tool.
//
// GET routes:
//   /latest.json   the feed set with set_feed(); 404 until then
//   /packages/NAME what set_package() gave NAME; 404 for any other name
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

namespace standin {

// A certificate authority of the test's own and a server certificate for 127.0.0.1 that it
// signed, written into `folder` by the openssl tool.
struct TestCertificates {
  std::filesystem::path ca_file;
  std::filesystem::path certificate_file;
  std::filesystem::path key_file;
  static std::expected<TestCertificates, std::string> make(const std::filesystem::path& folder);
};

// Binds `server` to a free port on 127.0.0.1 and runs its loop on `thread`; gives the port once
// the loop runs. The server ignores stop() until then: a server handed out earlier could never
// be stopped, and a test that ends at once would wait on it for ever.
std::expected<int, std::string> listen_in_background(httplib::Server& server, std::thread& thread);

class UpdateHost {
  struct Key {};

 public:
  struct Package {
    std::string bytes;
    int status = 200;
    // The Content-Length sent; none streams the body in chunks without one. Announcing more
    // than `bytes` makes the server close the connection early, a download cut short.
    std::optional<std::uint64_t> announced_length;
    // When set, the answer stops after this many bytes until release_paused_download().
    std::optional<std::size_t> pause_after;
    // Sent gzip-compressed with "Content-Encoding: gzip", whatever the request asked for, as a
    // compressing proxy does; the announced length is the compressed one.
    bool gzip = false;
    // A body without end, in chunks, until the host stops.
    bool endless = false;
    // Answers 302 with this Location instead.
    std::optional<std::string> redirect_to;
  };

  // Makes the certificates in `folder` and serves on 127.0.0.1 at a port the system picks.
  static std::expected<std::unique_ptr<UpdateHost>, std::string> start(const std::filesystem::path& folder);

  explicit UpdateHost(Key, TestCertificates certificates);
  ~UpdateHost();
  UpdateHost(const UpdateHost&) = delete;
  UpdateHost& operator=(const UpdateHost&) = delete;

  std::string url(std::string_view path) const;  // https://127.0.0.1:PORT/path
  const std::filesystem::path& ca_file() const { return certificates_.ca_file; }

  // With `hold`, each feed answer waits for release_paused_download() before it is sent.
  void set_feed(std::string body, int status = 200, bool hold = false);
  void set_package(const std::string& name, Package package);

  // Waits until a held feed answer or a paused download waits; false after `timeout`.
  bool wait_until_paused(std::chrono::milliseconds timeout);
  void release_paused_download();

  // The paths requested so far, in order.
  std::vector<std::string> requested_paths() const;
  // The package bytes written to the connection so far (of all answers together).
  std::uint64_t package_bytes_sent() const;
  // The headers of the last package request, names in lower case.
  std::multimap<std::string, std::string> last_package_request_headers() const;

 private:
  void serve_package(const httplib::Request& request, httplib::Response& response);

  TestCertificates certificates_;
  httplib::SSLServer server_;
  std::thread thread_;
  int port_ = 0;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  struct Feed {
    int status;
    std::string body;
    bool hold;
  };
  void wait_for_release(std::unique_lock<std::mutex>& lock);

  std::optional<Feed> feed_;
  std::map<std::string, std::shared_ptr<const Package>> packages_;
  std::vector<std::string> requested_;
  std::multimap<std::string, std::string> last_package_headers_;
  std::atomic<std::uint64_t> package_bytes_sent_{0};
  bool paused_ = false;
  bool released_ = false;
  bool stopping_ = false;
};

}  // namespace standin
