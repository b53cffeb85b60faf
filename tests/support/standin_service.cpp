/*
 * Runs an HTTP server on a free loopback port and answers from a route table that tests can change
 * while it serves. A request is logged first, then dispatch() looks for a registered handler, then
 * for a fixed page, and otherwise answers 404. start() returns a service only once its loop runs
 * on server_thread_; stop() wakes the slow answers before joining that thread. Routes, the agenda
 * answer and the stop flag each have their own mutex, as handlers run on worker threads.
 */
#include "standin_service.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <random>

#include "pages.h"
#include "standin_pairing.h"

namespace standin {

namespace {

constexpr const char* kHost = "127.0.0.1";

// Each open connection holds a worker while it is kept alive, and a browser
// opens several per host; add /slow answers that sleep and the library's
// default of one worker per core runs out.
constexpr std::size_t kWorkerThreads = 32;

// A connection idle this long is closed; stop() waits for idle connections,
// so this bounds how long a stop can take.
constexpr time_t kKeepAliveSeconds = 1;

constexpr std::chrono::seconds kStartBound{5};

// 16 random bytes become 32 hex digits, high half first: 0xa7 gives "a7".
std::string random_token() {
  std::random_device device;
  std::uniform_int_distribution<int> byte(0, 255);
  constexpr std::string_view digits = "0123456789abcdef";
  std::string token;
  for (int i = 0; i < 16; ++i) {
    const auto b = byte(device);
    token += digits[static_cast<std::size_t>(b >> 4)];
    token += digits[static_cast<std::size_t>(b & 0xf)];
  }
  return token;
}

// Cuts at the first '?', so a later one stays in the query: "/redirect?to=/a?b=1" gives
// "to=/a?b=1".
std::string query_of(const std::string& target) {
  const auto question = target.find('?');
  return question == std::string::npos ? std::string() : target.substr(question + 1);
}

// The library's own query parser splits a pair at its last '=', which breaks
// values such as an address with a query of its own.
std::string query_value(const httplib::Request& request, const std::string& name) {
  // An absent name and an empty value both come back as an empty string, so callers cannot tell
  // them apart.
  const auto pairs = parse_query(query_of(request.target));
  const auto it = pairs.find(name);
  return it == pairs.end() ? std::string() : it->second;
}

LoggedRequest log_entry(const httplib::Request& request) {
  auto query = query_of(request.target);
  // Must come before `query` is moved into the entry below.
  auto params = parse_query(query);
  LoggedRequest entry{
      .method = request.method,
      .path = request.path,
      .query = std::move(query),
      .authorization = std::nullopt,
      .params = std::move(params),
  };
  // Checked separately so that a missing header stays nullopt rather than an empty string.
  if (request.has_header("Authorization")) {
    entry.authorization = request.get_header_value("Authorization");
  }
  return entry;
}

void answer_html(httplib::Response& response, int status, std::string_view html) {
  response.status = status;
  response.set_content(std::string(html), "text/html; charset=utf-8");
}

void answer_bad_request(httplib::Response& response, std::string_view why) {
  response.status = 400;
  response.set_content(std::string(why) + "\n", "text/plain; charset=utf-8");
}

// A non-negative decimal number of milliseconds, capped at kSlowLimit.
std::optional<std::chrono::milliseconds> parse_delay(const std::string& text) {
  std::int64_t ms = 0;
  const auto* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, ms);
  // "10s" fails because parsing stops before the end, "-5" because it is negative. Digits too
  // large for 64 bits pass this check, since `ms` is still 0 and parsing reached the end; the next
  // step caps them.
  if (text.empty() || error == std::errc::invalid_argument || stop != end || ms < 0) {
    return std::nullopt;
  }
  if (error == std::errc::result_out_of_range) return kSlowLimit;
  return std::min(std::chrono::milliseconds(ms), kSlowLimit);
}

bool has_line_break(std::string_view text) {
  // The explicit length 3 is needed because the NUL would otherwise end the literal.
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// RFC 7235: the scheme is case-insensitive; the credential must not be empty.
bool carries_bearer_token(const httplib::Request& request) {
  if (!request.has_header("Authorization")) return false;
  const auto value = request.get_header_value("Authorization");
  constexpr std::string_view scheme = "bearer ";
  // Ensures the loop below can index the value safely; it also refuses a scheme with nothing after
  // it.
  if (value.size() <= scheme.size()) return false;
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(value[i])) != scheme[i]) return false;
  }
  // "Bearer" followed by blanks alone does not count as a token.
  return value.find_first_not_of(' ', scheme.size()) != std::string::npos;
}

nlohmann::json unauthorized_error() {
  return {{"error",
           {{"json",
             {{"message", "UNAUTHORIZED"},
              {"data", {{"code", "UNAUTHORIZED"}, {"httpStatus", 401}}}}}}}};
}

}  // namespace

// Adds the envelope around a payload: {"code":"X"} becomes
// {"result":{"data":{"json":{"code":"X"}}}}.
nlohmann::json trpc_result(nlohmann::json data) {
  return {{"result", {{"data", {{"json", std::move(data)}}}}}};
}

// The lists are present as empty arrays, so callers can push_back() into them directly.
nlohmann::json empty_agenda() {
  return {{"artists", nlohmann::json::array()},
          {"liveNow", nlohmann::json::array()},
          {"upcoming", nlohmann::json::array()},
          {"todaysReplays", nlohmann::json::array()}};
}

std::expected<std::unique_ptr<Service>, std::string> Service::start() {
  auto service = std::make_unique<Service>(Key{});
  // On failure `service` is destroyed on return, and its destructor runs stop() on whatever
  // listen() had started.
  if (auto error = service->listen()) return std::unexpected(std::move(*error));
  return service;
}

Service::Service(Key)
    : session_token_(random_token()),
      agenda_answer_{200, trpc_result(empty_agenda()).dump(), "application/json"} {}

// Destroying a std::thread that is still joinable ends the program, so the join in stop() has to
// come first.
Service::~Service() { stop(); }

// The port is known only after listen() has bound it.
std::string Service::base_url() const {
  return std::string("http://") + kHost + ":" + std::to_string(port_);
}

std::optional<std::string> Service::listen() {
  // The server takes ownership of the queue it is handed.
  server_.new_task_queue = [] {
    return std::make_unique<httplib::ThreadPool>(kWorkerThreads).release();
  };
  server_.set_keep_alive_timeout(kKeepAliveSeconds);
  // Runs before routing, so requests that end in a 404 or a long wait are logged as well.
  // Unhandled lets the normal routing go on.
  server_.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response&) {
    log_.record(log_entry(request));
    return httplib::Server::HandlerResponse::Unhandled;
  });
  install_routes();

  // Binding on the caller's thread makes the port known, and a failure reportable, before the
  // server thread exists.
  port_ = server_.bind_to_any_port(kHost);
  if (port_ <= 0) return std::string("cannot bind a port on ") + kHost;

  server_thread_ = std::thread([this] {
    server_.listen_after_bind();
    // Set when the blocking call above returns, so the start loop can give up at once instead of
    // waiting out kStartBound.
    listen_ended_ = true;
  });
  // The server ignores stop() until its loop runs, so do not hand out a
  // service that could not be stopped.
  const auto deadline = std::chrono::steady_clock::now() + kStartBound;
  while (!server_.is_running()) {
    if (listen_ended_ || std::chrono::steady_clock::now() > deadline) {
      return std::string("the server on ") + base_url() + " did not start";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return std::nullopt;
}

void Service::stop() {
  {
    const std::lock_guard lock(stop_mutex_);
    // Changed under the mutex so that serve_slow() cannot check the flag, miss the notification
    // and then sleep its full delay.
    stopping_ = true;
  }
  stopping_cv_.notify_all();
  // After the first join the thread is no longer joinable, so the destructor may call stop() again
  // after an explicit stop.
  if (server_thread_.joinable()) {
    server_.stop();
    server_thread_.join();
  }
}

void Service::on_get(std::string path, Handler handler) {
  const std::lock_guard lock(routes_mutex_);
  // The latest registration wins, which is how a test replaces a built-in route such as the
  // agenda.
  routes_.insert_or_assign(RouteKey{"GET", std::move(path)}, std::move(handler));
}

void Service::on_post(std::string path, Handler handler) {
  const std::lock_guard lock(routes_mutex_);
  routes_.insert_or_assign(RouteKey{"POST", std::move(path)}, std::move(handler));
}

void Service::set_agenda(nlohmann::json agenda) {
  set_agenda_answer(200, trpc_result(std::move(agenda)).dump());
}

// The body is sent exactly as given, without the envelope set_agenda() adds, so a test can also
// supply broken JSON.
void Service::set_agenda_answer(int status, std::string body, std::string content_type) {
  const std::lock_guard lock(agenda_mutex_);
  agenda_answer_ = {status, std::move(body), std::move(content_type)};
}

void Service::install_routes() {
  on_get("/login", [this](const auto& request, auto& response) { serve_login(request, response); });
  on_get("/redirect", [](const httplib::Request& request, httplib::Response& response) {
    const auto to = query_value(request, "to");
    // The value is already decoded, so %0A arrives here as a real line feed, which cannot go into
    // a Location header.
    if (to.empty() || has_line_break(to)) {
      answer_bad_request(response, "redirect needs a single-line `to`");
      return;
    }
    response.set_redirect(to, 302);
  });
  on_get("/slow", [this](const auto& request, auto& response) { serve_slow(request, response); });
  on_get(std::string(kAgendaPath),
         [this](const auto& request, auto& response) { serve_agenda(request, response); });
  PairingRoute::install(*this);

  // Everything goes through dispatch(), so routes can be added while serving:
  // the library's own route table must not change once it listens.
  const auto dispatcher = [this](const httplib::Request& request, httplib::Response& response) {
    dispatch(request, response);
  };
  // [\s\S] also matches line breaks, which '.' does not, so a decoded path containing one still
  // reaches dispatch().
  server_.Get(R"([\s\S]*)", dispatcher);
  server_.Post(R"([\s\S]*)", dispatcher);
}

void Service::dispatch(const httplib::Request& request, httplib::Response& response) {
  // The library answers HEAD with the GET handler and drops the body.
  const std::string method = request.method == "HEAD" ? "GET" : request.method;
  // Registered routes come before fixed pages, so a test can override a page by registering its
  // path.
  if (const auto handler = find_route(method, request.path)) {
    (*handler)(request, response);
    return;
  }
  // A POST without a route goes straight to the 404, even if a page exists at that path.
  if (method == "GET") {
    if (const auto page = pages::fixed_page(request.path)) {
      answer_html(response, 200, *page);
      return;
    }
  }
  answer_html(response, 404, pages::not_found_page());
}

std::optional<Service::Handler> Service::find_route(const std::string& method,
                                                    const std::string& path) const {
  const std::lock_guard lock(routes_mutex_);
  const auto it = routes_.find(RouteKey{method, path});
  if (it == routes_.end()) return std::nullopt;
  // Returns a copy, so the handler runs without routes_mutex_ and may be replaced while it is
  // still answering.
  return it->second;
}

void Service::serve_login(const httplib::Request&, httplib::Response& response) const {
  response.set_header("Set-Cookie",
                      std::string(kSessionCookie) + "=" + session_token_ + "; Max-Age=2592000; Path=/; HttpOnly");
  response.set_redirect("/dashboard", 302);
}

void Service::serve_slow(const httplib::Request& request, httplib::Response& response) {
  const auto delay = parse_delay(query_value(request, "ms"));
  if (!delay) {
    answer_bad_request(response, "slow needs `ms`, a number of milliseconds");
    return;
  }
  {
    std::unique_lock lock(stop_mutex_);
    // Waits on the stop signal instead of sleeping, so stop() cuts the delay short; the page is
    // then sent as usual.
    stopping_cv_.wait_for(lock, *delay, [this] { return stopping_; });
  }
  answer_html(response, 200, pages::slow_page());
}

void Service::serve_agenda(const httplib::Request& request, httplib::Response& response) const {
  // Checked before the configured answer, so a request without a token gets 401 whatever
  // set_agenda_answer() chose.
  if (!carries_bearer_token(request)) {
    response.status = 401;
    response.set_content(unauthorized_error().dump(), "application/json");
    return;
  }
  // Held while copying, so status, body and content type come from the same set_agenda_answer()
  // call.
  const std::lock_guard lock(agenda_mutex_);
  response.status = agenda_answer_.status;
  response.set_content(agenda_answer_.body, agenda_answer_.content_type);
}

}  // namespace standin
