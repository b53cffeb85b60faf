// The pairing request as it goes over the wire, read by a bare loopback listener that keeps
// every byte: only the headers the exchange names, none that the HTTP library adds of itself.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <future>
#include <map>
#include <string>
#include <thread>

#include "bridge/pairing_request.h"

namespace {

// Accepts one connection, reads one request (head and body by its Content-Length), answers
// with `answer` and gives the request's bytes.
class OneRequestListener {
 public:
  // The socket already listens when the constructor returns, so a client may connect before the
  // thread reaches accept. If any step fails, port() stays 0 and no thread runs; request() would
  // then wait forever, so callers check the port first.
  explicit OneRequestListener(std::string answer) : answer_(std::move(answer)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port was left at 0, so the kernel picks a free one at bind; getsockname writes it back
    // into address.
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, 1) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { request_.set_value(serve()); });
  }
  ~OneRequestListener() {
    // Shutting the listening socket down wakes a thread still waiting in poll for a client. The
    // descriptor is closed only after the join, so the thread never uses a closed or reused
    // number.
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }

  int port() const { return port_; }
  // Blocks until serve() has finished. It can be called once only, because a promise hands out its
  // future a single time.
  std::string request() { return request_.get_future().get(); }

 private:
  // Runs on the listener's thread. Each wait is bounded by ten seconds, so a client that never
  // connects gives an empty text instead of a hanging test.
  std::string serve() {
    pollfd waiting{fd_, POLLIN, 0};
    if (::poll(&waiting, 1, 10'000) != 1) return {};
    const int connection = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) return {};
    std::string received;
    char buffer[4096];
    for (;;) {
      // The check comes before each read, since waiting for more bytes after a complete request
      // would only run into the time-out.
      const auto head_end = received.find("\r\n\r\n");
      if (head_end != std::string::npos) {
        std::string head = received.substr(0, head_end);
        // Header names ignore case, so the search uses a lower-case copy; received keeps the bytes
        // as sent.
        std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return std::tolower(c); });
        const auto length_at = head.find("\r\ncontent-length: ");
        // The searched text is 18 characters long, so the number starts right behind it, and stoul
        // stops at the line's end. Without the header the body counts as empty.
        const std::size_t body = length_at == std::string::npos ? 0 : std::stoul(head.substr(length_at + 18));
        // The 4 is the blank line's "\r\n\r\n". With head_end at 100 and a body of 20, reading
        // ends at 124 bytes.
        if (received.size() >= head_end + 4 + body) break;
      }
      pollfd readable{connection, POLLIN, 0};
      if (::poll(&readable, 1, 10'000) != 1) break;
      const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      received.append(buffer, static_cast<std::size_t>(got));
    }
    (void)::send(connection, answer_.data(), answer_.size(), MSG_NOSIGNAL);
    ::close(connection);
    return received;
  }

  std::string answer_;
  int fd_ = -1;
  int port_ = 0;
  std::promise<std::string> request_;
  std::thread thread_;
};

// The header lines of a request head: name (lower case) to value.
std::multimap<std::string, std::string> header_lines(const std::string& request) {
  // A multimap keeps repeated headers and sorts by name, so a header sent twice shows up twice.
  std::multimap<std::string, std::string> headers;
  const std::string head = request.substr(0, request.find("\r\n\r\n"));
  // at points to the line break before a header, which skips the request line. For "POST /
  // HTTP/1.1\r\nHost: x" it starts at 15, the line is read from 17, and the missing next break
  // ends the loop.
  std::size_t at = head.find("\r\n");
  while (at != std::string::npos && at < head.size()) {
    const std::size_t next = head.find("\r\n", at + 2);
    const std::string line = head.substr(at + 2, next == std::string::npos ? std::string::npos : next - at - 2);
    const auto colon = line.find(':');
    std::string name = line.substr(0, colon);
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    headers.emplace(name, colon == std::string::npos ? "" : line.substr(line.find_first_not_of(' ', colon + 1)));
    at = next;
  }
  return headers;
}

// The canned answer carries the code deep inside its JSON, so getting "PAIR-1" shows that the
// exchange worked before the sent bytes are examined.
TEST(PairingRequestOnTheWire, SendsOnlyTheHeadersOfTheExchange) {
  const std::string body = R"({"result":{"data":{"json":{"code":"PAIR-1"}}}})";
  OneRequestListener listener("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
  ASSERT_GT(listener.port(), 0);
  const auto origin = url::parse("http://127.0.0.1:" + std::to_string(listener.port()) + "/");
  ASSERT_TRUE(origin);
  const auto code = shell::request_pairing_code(*origin, "tok-9", "terminal", "w-1");
  EXPECT_EQ(code, std::string("PAIR-1"));

  const std::string request = listener.request();
  EXPECT_TRUE(request.starts_with("POST /trpc/user.agent.devices.startPairing HTTP/1.1\r\n")) << request;
  const auto headers = header_lines(request);
  std::vector<std::string> names;
  // The names arrive in alphabetical order whatever order they were sent in, so the expected list
  // is alphabetical too.
  for (const auto& [name, value] : headers) names.push_back(name);
  // Host and Content-Length belong to any request with a body; nothing else is added.
  EXPECT_EQ(names, (std::vector<std::string>{"authorization", "content-length", "content-type", "host"})) << request;
  EXPECT_EQ(headers.find("authorization")->second, "Bearer tok-9");
  EXPECT_EQ(headers.find("content-type")->second, "application/json");
  // Matching the end together with the blank line proves that the body is exactly this JSON, with
  // nothing before or after it.
  EXPECT_TRUE(request.ends_with("\r\n\r\n" + std::string(R"({"json":{"acceptedWaiverVersion":"w-1","access":"terminal"}})")))
      << request;
}

}  // namespace
