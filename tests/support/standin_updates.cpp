/*
 * Serves a release feed and downloadable packages over HTTPS on loopback, so that tests can stage
 * slow, cut-short, compressed, redirected or endless downloads. Starting a host makes the
 * certificates, registers the routes in the constructor and only then runs the listening loop on
 * its own thread. The request handlers run on the server's threads and share the feed, the
 * packages and the request record with the test under one mutex. A single condition variable
 * carries news both ways: a handler tells the test that it is paused, and the test or the
 * destructor tells the handler to go on.
 */
#include "standin_updates.h"

#include <sys/wait.h>
#include <unistd.h>

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

namespace standin {
namespace {

// Upper bound of one write of a finite body: 40,000 bytes go out as 16,384, 16,384 and 7,232.
constexpr std::size_t kChunkBytes = 16 * 1024;

// Runs a tool with its output discarded; true on exit status 0.
bool run_tool(const std::vector<std::string>& args) {
  pid_t child = ::fork();
  // The child leaves this branch only through exec or _exit, so it never runs the parent's exit
  // handlers or flushes its copied stdio buffers.
  if (child == 0) {
    std::vector<char*> argv;
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    if (std::freopen("/dev/null", "r", stdin) && std::freopen("/dev/null", "w", stdout) &&
        std::freopen("/dev/null", "w", stderr)) {
      ::execvp(argv[0], argv.data());
    }
    ::_exit(127);
  }
  int status = 0;
  // A failed fork must be caught before waitpid, because a pid of -1 there means any child. A tool
  // ended by a signal, or one that could not be started (127), counts as failed too.
  if (child < 0 || ::waitpid(child, &status, 0) != child) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The gzip form of `bytes`, as a compressing server or proxy sends it.
std::string gzip(const std::string& bytes) {
  z_stream stream{};
  // 15 + 16: a gzip header and trailer around the deflate stream.
  if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
  // With room for the worst case, a single deflate call with Z_FINISH can complete the stream; the
  // string is then cut to what was written.
  std::string out(deflateBound(&stream, bytes.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  // An empty string means failure without ambiguity, since even empty input yields a gzip header
  // and trailer.
  return result == Z_STREAM_END ? out : std::string();
}

}  // namespace

std::expected<TestCertificates, std::string> TestCertificates::make(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  TestCertificates made{folder / "ca.pem", folder / "server.pem", folder / "server.key"};
  const auto ca_key = folder / "ca.key";
  const auto request = folder / "server.csr";
  const auto extensions = folder / "server.ext";
  // The temporary stream closes at the end of this statement, so the file is complete before
  // openssl reads it. The address is listed as a subjectAltName because clients check an IP host
  // against that entry.
  std::ofstream(extensions) << "subjectAltName=IP:127.0.0.1\nbasicConstraints=critical,CA:FALSE\n"
                               "extendedKeyUsage=serverAuth\nkeyUsage=critical,digitalSignature\n";
  // The order matters: the CA signs itself, the server key and its signing request follow, and the
  // last step reads the files of both to issue the server certificate.
  const std::vector<std::vector<std::string>> steps{
      {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
       ca_key.string(), "-out", made.ca_file.string(), "-days", "2", "-subj", "/CN=Brannowick test CA", "-addext",
       "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"},
      {"openssl", "req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
       made.key_file.string(), "-out", request.string(), "-subj", "/CN=127.0.0.1"},
      {"openssl", "x509", "-req", "-in", request.string(), "-CA", made.ca_file.string(), "-CAkey", ca_key.string(),
       "-CAcreateserial", "-out", made.certificate_file.string(), "-days", "2", "-extfile", extensions.string()},
  };
  for (const auto& step : steps) {
    // The two words after the program name tell the steps apart, for example "openssl failed: x509
    // -req".
    if (!run_tool(step)) return std::unexpected("openssl failed: " + step[1] + " " + step[2]);
  }
  return made;
}

std::expected<std::unique_ptr<UpdateHost>, std::string> UpdateHost::start(const std::filesystem::path& folder) {
  auto certificates = TestCertificates::make(folder);
  if (!certificates) return std::unexpected(certificates.error());
  auto host = std::make_unique<UpdateHost>(Key{}, std::move(*certificates));
  // A certificate or key that failed to load shows only here, so it is checked before a thread is
  // started.
  if (!host->server_.is_valid()) return std::unexpected(std::string("the TLS server did not load its certificate"));
  auto port = listen_in_background(host->server_, host->thread_);
  if (!port) return std::unexpected(port.error());
  host->port_ = *port;
  return host;
}

std::expected<int, std::string> listen_in_background(httplib::Server& server, std::thread& thread) {
  // Binding happens on the calling thread, so the port is known before the loop starts. The new
  // thread refers to the server, which must therefore outlive it.
  const int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) return std::unexpected(std::string("could not bind 127.0.0.1"));
  thread = std::thread([&server] { server.listen_after_bind(); });
  // The library says when its loop runs only through is_running(): look at it until then.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!server.is_running()) {
    // After a timeout the thread is still running and joinable in the caller's object; the caller
    // has to stop the server and join it.
    if (std::chrono::steady_clock::now() > deadline) return std::unexpected(std::string("the server did not start listening"));
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return port;
}

// The certificate paths are declared before the server in the class, so they are already in place
// when the server's initializer reads them. Swapping the two members would break this.
UpdateHost::UpdateHost(Key, TestCertificates certificates)
    : certificates_(std::move(certificates)),
      server_(certificates_.certificate_file.c_str(), certificates_.key_file.c_str()) {
  server_.Get("/latest.json", [this](const httplib::Request&, httplib::Response& response) {
    std::unique_lock lock(mutex_);
    requested_.push_back("/latest.json");
    if (!feed_) {
      response.status = 404;
      return;
    }
    // A copy, because waiting gives up the mutex and set_feed() may replace the feed meanwhile.
    // The request answers with the feed it found on arrival.
    Feed feed = *feed_;
    if (feed.hold) wait_for_release(lock);
    response.status = feed.status;
    response.set_content(feed.body, "application/json");
  });
  server_.Get(R"(/packages/([A-Za-z0-9._-]+))",
              [this](const httplib::Request& request, httplib::Response& response) { serve_package(request, response); });
}

// Waiting handlers are woken before the join, which would otherwise wait on them for ever. The
// flag is set under the mutex so that a handler about to sleep cannot miss it.
UpdateHost::~UpdateHost() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  server_.stop();
  if (thread_.joinable()) thread_.join();
}

std::string UpdateHost::url(std::string_view path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

void UpdateHost::set_feed(std::string body, int status, bool hold) {
  std::lock_guard lock(mutex_);
  feed_ = Feed{status, std::move(body), hold};
}

// The caller must hold the lock, which is given up during the wait and held again on return.
// Neither flag is ever reset, so one release also lets later holds straight through.
void UpdateHost::wait_for_release(std::unique_lock<std::mutex>& lock) {
  paused_ = true;
  changed_.notify_all();
  changed_.wait(lock, [this] { return released_ || stopping_; });
}

void UpdateHost::set_package(const std::string& name, Package package) {
  if (package.gzip) {
    package.bytes = gzip(package.bytes);
    // A length the caller announced is kept, and is then measured against the compressed bytes.
    if (!package.announced_length) package.announced_length = package.bytes.size();
  }
  std::lock_guard lock(mutex_);
  // A running download shares ownership of its package, so replacing the name here changes only
  // later requests.
  packages_[name] = std::make_shared<const Package>(std::move(package));
}

bool UpdateHost::wait_until_paused(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // Stays true after the first pause, so a later call returns at once without a new one.
  return changed_.wait_for(lock, timeout, [this] { return paused_; });
}

void UpdateHost::release_paused_download() {
  {
    std::lock_guard lock(mutex_);
    released_ = true;
  }
  changed_.notify_all();
}

std::vector<std::string> UpdateHost::requested_paths() const {
  std::lock_guard lock(mutex_);
  return requested_;
}

std::uint64_t UpdateHost::package_bytes_sent() const { return package_bytes_sent_.load(); }

std::multimap<std::string, std::string> UpdateHost::last_package_request_headers() const {
  std::lock_guard lock(mutex_);
  return last_package_headers_;
}

// Records the request and picks the package under the mutex, then sets up the answer without it. A
// redirect wins over all other settings, and an endless body over the package's own bytes.
void UpdateHost::serve_package(const httplib::Request& request, httplib::Response& response) {
  std::shared_ptr<const Package> package;
  {
    std::lock_guard lock(mutex_);
    requested_.push_back(request.path);
    last_package_headers_.clear();
    for (const auto& [name, value] : request.headers) {
      std::string lower = name;
      std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      // The server's own notes about the connection are not headers the client sent.
      if (lower == "remote_addr" || lower == "remote_port" || lower == "local_addr" || lower == "local_port") continue;
      last_package_headers_.emplace(lower, value);
    }
    auto found = packages_.find(request.matches[1].str());
    if (found != packages_.end()) package = found->second;
  }
  if (!package) {
    response.status = 404;
    return;
  }
  if (package->redirect_to) {
    response.set_redirect(*package->redirect_to, 302);
    return;
  }
  response.status = package->status;
  if (package->gzip) response.set_header("Content-Encoding", "gzip");
  if (package->endless) {
    response.set_chunked_content_provider("application/octet-stream", [this](std::size_t, httplib::DataSink& sink) {
      static const std::string block(256 * 1024, 'e');
      {
        std::lock_guard lock(mutex_);
        // Checked before each block, so the destructor can end a download that has no end of its
        // own.
        if (stopping_) return false;
      }
      if (!sink.write(block.data(), block.size())) return false;
      package_bytes_sent_ += block.size();
      return true;
    });
    return;
  }
  // Sends the bytes from `offset` in chunks, holding at the pause point until released.
  auto send = [this, package](std::size_t offset, httplib::DataSink& sink) {
    const std::string& bytes = package->bytes;
    if (offset >= bytes.size()) return false;  // announced more than there is: cut short
    std::size_t end = std::min(bytes.size(), offset + kChunkBytes);
    // Shortens the chunk so that an offset lands exactly on the pause point, which the next test
    // compares for equality. With a pause after 20,000 bytes the chunks end at 16,384 and 20,000,
    // then the wait begins. A pause point at or past the end of the bytes never holds.
    if (package->pause_after && offset < *package->pause_after) end = std::min(end, *package->pause_after);
    if (package->pause_after && offset == *package->pause_after) {
      std::unique_lock lock(mutex_);
      wait_for_release(lock);
      if (stopping_) return false;
    }
    if (!sink.write(bytes.data() + offset, end - offset)) return false;
    package_bytes_sent_ += end - offset;
    return true;
  };
  if (package->announced_length) {
    response.set_content_provider(*package->announced_length, "application/octet-stream",
                                  [send](std::size_t offset, std::size_t, httplib::DataSink& sink) { return send(offset, sink); });
  } else {
    // Without a length, the end has to be declared with done(). Calling send at the end would
    // return false, which aborts the connection instead of finishing the body.
    response.set_chunked_content_provider("application/octet-stream", [send, package](std::size_t offset, httplib::DataSink& sink) {
      if (offset < package->bytes.size()) return send(offset, sink);
      sink.done();
      return true;
    });
  }
}

}  // namespace standin
