// The stand-in service's record of what it was sent.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace standin {

struct LoggedRequest {
  std::string method;
  std::string path;   // percent-decoded, as the routes see it
  std::string query;  // as sent, without the leading '?'
  std::optional<std::string> authorization;
  std::multimap<std::string, std::string> params;  // the query, decoded
};

// The pairs of an application/x-www-form-urlencoded query, split as the URL
// Standard does it (https://url.spec.whatwg.org/#urlencoded-parsing): at each
// '&', then at the first '=' of a pair, '+' read as a blank.
std::multimap<std::string, std::string> parse_query(std::string_view query);

// One line per request for the --log file. The credential of an Authorization
// header is replaced by its length: the scheme is what a reader needs, and a
// token has no business in a file on disk.
std::string format_log_line(const LoggedRequest& request);

// Thread-safe, append-only until cleared. Requests are recorded as they arrive,
// before they are answered, so a test can see a request that is still waiting.
class RequestLog {
 public:
  using Predicate = std::function<bool(const LoggedRequest&)>;
  using Observer = std::function<void(const LoggedRequest&)>;

  void record(LoggedRequest request);
  std::vector<LoggedRequest> requests() const;
  void clear();

  // The first recorded request (earlier ones included) that satisfies `pred`,
  // or nothing once `timeout` has passed without one.
  std::optional<LoggedRequest> wait_for(const Predicate& pred,
                                        std::chrono::milliseconds timeout) const;

  // Called for each request in arrival order, under the log's lock.
  void set_observer(Observer observer);

 private:
  std::optional<LoggedRequest> find_locked(const Predicate& pred) const;

  mutable std::mutex mutex_;
  mutable std::condition_variable recorded_;
  std::vector<LoggedRequest> entries_;
  Observer observer_;
};

}  // namespace standin
