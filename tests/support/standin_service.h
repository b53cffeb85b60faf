// A loopback stand-in for the web service: a few pages, the session cookie,
// the service's JSON endpoints as tests need them, and a log of every request.
//
// GET routes:
//   /dashboard, /titled, /beforeunload, /popup-opener, /popup-child  fixed pages (pages.h)
//   /login            sets the session cookie (kept for 30 days) and redirects (302) to /dashboard
//   /redirect?to=URL  302 to URL; 400 without it or with a line break in it. The
//                     HTTP library refuses a target with a second '?', so a query
//                     inside URL must be percent-encoded.
//   /slow?ms=N        the "Slow page" after N milliseconds, at most kSlowLimit;
//                     400 unless N is a non-negative whole number
//   /trpc/user.desktopAgenda.get  see set_agenda()
// Anything else: 404 with a small page.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "request_log.h"

namespace standin {

inline constexpr std::string_view kSessionCookie = "session";
inline constexpr std::string_view kAgendaPath = "/trpc/user.desktopAgenda.get";
inline constexpr std::chrono::milliseconds kSlowLimit{10'000};

// The service's answer envelope around a query's data: {"result":{"data":{"json":…}}}.
nlohmann::json trpc_result(nlohmann::json data);

// An agenda with its four lists empty.
nlohmann::json empty_agenda();

class Service {
  struct Key {};

 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  // Binds 127.0.0.1 on a port the system picks and serves from a thread of
  // its own until stop() or destruction.
  static std::expected<std::unique_ptr<Service>, std::string> start();

  explicit Service(Key);  // for start() alone
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Stops accepting, wakes waiting /slow answers and joins the server thread.
  // Idempotent.
  void stop();

  int port() const { return port_; }
  std::string base_url() const;  // http://127.0.0.1:PORT
  std::string url(std::string_view path) const { return base_url() + std::string(path); }

  // The value /login puts into the session cookie.
  const std::string& session_token() const { return session_token_; }

  std::vector<LoggedRequest> requests() const { return log_.requests(); }
  void clear_log() { log_.clear(); }
  std::optional<LoggedRequest> wait_for_request(const RequestLog::Predicate& pred,
                                                std::chrono::milliseconds timeout) const {
    return log_.wait_for(pred, timeout);
  }
  void set_request_observer(RequestLog::Observer observer) {
    log_.set_observer(std::move(observer));
  }

  // Routes match the decoded path exactly; a later registration for the same
  // method and path replaces the earlier one, the built-in routes included.
  // Safe to call while the service runs.
  void on_get(std::string path, Handler handler);
  void on_post(std::string path, Handler handler);

  // The agenda request answers 401 to a request without a bearer token, and
  // otherwise with what was set here: by default 200 and trpc_result(empty_agenda()).
  void set_agenda(nlohmann::json agenda);
  void set_agenda_answer(int status, std::string body,
                         std::string content_type = "application/json");

 private:
  struct CannedAnswer {
    int status;
    std::string body;
    std::string content_type;
  };
  using RouteKey = std::pair<std::string, std::string>;  // method, path

  std::optional<std::string> listen();
  void install_routes();
  void dispatch(const httplib::Request& request, httplib::Response& response);
  std::optional<Handler> find_route(const std::string& method, const std::string& path) const;

  void serve_login(const httplib::Request& request, httplib::Response& response) const;
  void serve_slow(const httplib::Request& request, httplib::Response& response);
  void serve_agenda(const httplib::Request& request, httplib::Response& response) const;

  httplib::Server server_;
  std::thread server_thread_;
  std::atomic<bool> listen_ended_ = false;
  int port_ = 0;
  std::string session_token_;
  RequestLog log_;

  mutable std::mutex routes_mutex_;
  std::map<RouteKey, Handler> routes_;

  mutable std::mutex agenda_mutex_;
  CannedAnswer agenda_answer_;

  std::mutex stop_mutex_;
  std::condition_variable stopping_cv_;
  bool stopping_ = false;
};

}  // namespace standin
