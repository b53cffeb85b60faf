/*
 * Keeps received requests in a mutex-guarded list and turns queries and requests into pairs or log
 * text. record() appends, calls the observer while still holding the lock, then wakes waiters.
 * wait_for() sleeps on the same condition variable and searches the list again at each wake.
 * Readers get copies, so what they hold stays valid after clear().
 */
#include "request_log.h"

#include <algorithm>
#include <ranges>
#include <utility>

#include <httplib.h>

namespace standin {

namespace {

// "Bearer abc" becomes "Bearer [3 chars]". Without a blank there is no telling scheme from
// credential, so the whole value is replaced by its length.
std::string redact_authorization(const std::string& value) {
  const auto blank = value.find(' ');
  if (blank == std::string::npos) return "[" + std::to_string(value.size()) + " chars]";
  const auto credential_size = value.size() - blank - 1;
  return value.substr(0, blank) + " [" + std::to_string(credential_size) + " chars]";
}

}  // namespace

std::multimap<std::string, std::string> parse_query(std::string_view query) {
  std::multimap<std::string, std::string> pairs;
  for (const auto part : std::views::split(query, '&')) {
    const std::string pair(part.begin(), part.end());
    if (pair.empty()) continue;
    const auto equals = pair.find('=');
    // Without '=', `equals` is npos and substr() takes the whole pair as the name: "a" gives a and
    // "", "a=b=c" gives a and "b=c".
    const auto name = pair.substr(0, equals);
    const auto value = equals == std::string::npos ? std::string() : pair.substr(equals + 1);
    pairs.emplace(httplib::detail::decode_url(name, true), httplib::detail::decode_url(value, true));
  }
  return pairs;
}

std::string format_log_line(const LoggedRequest& request) {
  std::string line = request.method + " " + request.path;
  if (!request.query.empty()) line += "?" + request.query;
  if (request.authorization) line += " authorization=" + redact_authorization(*request.authorization);
  return line;
}

void RequestLog::record(LoggedRequest request) {
  {
    const std::lock_guard lock(mutex_);
    entries_.push_back(std::move(request));
    // mutex_ is not recursive, so an observer must not call back into this log.
    if (observer_) observer_(entries_.back());
  }
  recorded_.notify_all();
}

std::vector<LoggedRequest> RequestLog::requests() const {
  const std::lock_guard lock(mutex_);
  return entries_;
}

void RequestLog::clear() {
  const std::lock_guard lock(mutex_);
  entries_.clear();
}

std::optional<LoggedRequest> RequestLog::wait_for(const Predicate& pred,
                                                  std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  std::optional<LoggedRequest> found;
  recorded_.wait_for(lock, timeout, [&] {
    // Runs once before sleeping, which is how earlier requests count; `pred` is called under the
    // lock.
    found = find_locked(pred);
    return found.has_value();
  });
  return found;
}

void RequestLog::set_observer(Observer observer) {
  const std::lock_guard lock(mutex_);
  observer_ = std::move(observer);
}

std::optional<LoggedRequest> RequestLog::find_locked(const Predicate& pred) const {
  const auto it = std::ranges::find_if(entries_, pred);
  if (it == entries_.end()) return std::nullopt;
  return *it;
}

}  // namespace standin
