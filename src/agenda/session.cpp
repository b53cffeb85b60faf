#include "agenda/session.h"

#include <array>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include <asio/experimental/concurrent_channel.hpp>
#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>
#include <asio/this_coro.hpp>

#include "fw/cookies.h"
#include "platform/platform.h"
#include "state/shell.h"

namespace shell {

struct SessionChannel {
  explicit SessionChannel(const asio::any_io_executor& executor) : channel(executor, 1) {}
  // Room for one answer, so that a sender never waits: a second answer finds it full and is dropped.
  asio::experimental::concurrent_channel<void(std::error_code, std::optional<std::string>)> channel;
};

CookieSender::CookieSender(std::shared_ptr<SessionChannel> channel) : channel_(std::move(channel)) {}

CookieSender::~CookieSender() { send(std::nullopt); }

void CookieSender::send(std::optional<std::string> value) {
  if (!channel_) return;
  channel_->channel.try_send(std::error_code{}, std::move(value));
  channel_.reset();
}

namespace {

constexpr std::string_view kSessionCookie = "session";

struct CookieMemory {
  std::mutex mutex;
  std::vector<std::pair<std::string, std::optional<std::string>>> pairs;
};

CookieMemory& cookie_memory() {
  static CookieMemory* memory = new CookieMemory;  // outlives every thread at exit
  return *memory;
}

// The sender of one relay call, shared by the cookie query and the failure path; whoever
// answers first takes it, so the waiting task gets at most one answer.
struct ReplySlot {
  std::mutex mutex;
  std::optional<CookieSender> sender;

  std::optional<CookieSender> take() {
    std::lock_guard lock(mutex);
    return std::exchange(sender, std::nullopt);
  }
};

void deliver_cookie_value(const std::string& name, ReplySlot& slot, std::optional<std::string> value) {
  remember_cookie_value(name, value);
  if (auto sender = slot.take()) sender->send(std::move(value));
}

// The first cookie named exactly `name` (case-sensitive), in the store's order.
std::optional<std::string> cookie_value(const std::vector<fw::Cookie>& cookies, std::string_view name) {
  for (const auto& cookie : cookies) {
    if (cookie.name == name) return cookie.value;
  }
  return std::nullopt;
}

std::shared_ptr<fw::Webview> cookie_webview(const fw::AppHandle& app) {
  auto views = app.webviews();
  for (const auto& view : views) {
    if (view->label().starts_with("tab-")) return view;
  }
  return views.empty() ? nullptr : views.front();
}

// One watch of the session cookie; UI thread only.
struct SessionCookieWatch {
  std::string host;
  std::function<void(const fw::AppHandle&)> changed;
  bool reading = false;
  bool store_changed_meanwhile = false;
};

// Reads the session cookie once; a change of the store during the read asks for another read
// when it ends, so a page that sets cookies in a loop costs one read at a time.
void read_watched_cookie(const fw::AppHandle& app, const std::shared_ptr<SessionCookieWatch>& watch) {
  auto view = cookie_webview(app);
  if (!view) return;
  watch->reading = true;
  watch->store_changed_meanwhile = false;
  fw::read_cookies(*view, "https://" + watch->host + "/", [app, watch](auto cookies) {
    watch->reading = false;
    std::optional<std::string> value = cookies ? cookie_value(*cookies, kSessionCookie) : std::nullopt;
    // Measured against the value last read by anyone: when a fetch has read the new session
    // already, it needs no second one.
    bool changed = recall_cookie_value(kSessionCookie) != value;
    remember_cookie_value(kSessionCookie, std::move(value));
    if (changed) watch->changed(app);
    if (watch->store_changed_meanwhile) read_watched_cookie(app, watch);
  });
}

}  // namespace

void watch_session_cookie(const fw::AppHandle& app, std::function<void(const fw::AppHandle&)> changed) {
  const ShellConfig& config = get_shell_state(app).config;
  if (config.session_override) return;
  std::string host = config.origin.hostname();
  if (host.empty()) return;
  auto watch = std::make_shared<SessionCookieWatch>(SessionCookieWatch{std::move(host), std::move(changed)});
  fw::watch_cookie_changes(app, [watch](const fw::AppHandle& app) {
    if (watch->reading) {
      watch->store_changed_meanwhile = true;
      return;
    }
    read_watched_cookie(app, watch);
  });
}

void remember_cookie_value(std::string_view name, std::optional<std::string> value) {
  CookieMemory& memory = cookie_memory();
  std::lock_guard lock(memory.mutex);
  std::erase_if(memory.pairs, [&](const auto& pair) { return pair.first == name; });
  memory.pairs.emplace_back(std::string(name), std::move(value));
}

std::optional<std::string> recall_cookie_value(std::string_view name) {
  CookieMemory& memory = cookie_memory();
  std::lock_guard lock(memory.mutex);
  for (const auto& [known, value] : memory.pairs) {
    if (known == name) return value;
  }
  return std::nullopt;
}

void read_cookie_via_tab(std::string name, std::string host, CookieSender sender) {
  const fw::AppHandle* app = platform::app_handle();
  auto view = app ? cookie_webview(*app) : nullptr;
  if (!view) {
    sender.send(recall_cookie_value(name));
    return;
  }
  auto slot = std::make_shared<ReplySlot>();
  slot->sender.emplace(std::move(sender));
  // Always the https address of the bare host: the cookie belongs to the host, whatever
  // scheme and port the configured origin has.
  fw::read_cookies(*view, "https://" + host + "/", [name, slot](auto cookies) {
    deliver_cookie_value(name, *slot, cookies ? cookie_value(*cookies, name) : std::nullopt);
  });
}

fw::rt::Task<std::optional<std::string>> acquire_session(fw::AppHandle app) {
  const ShellConfig& config = get_shell_state(app).config;
  if (config.session_override) co_return config.session_override;
  std::string host = config.origin.hostname();
  if (host.empty()) co_return std::nullopt;

  auto executor = co_await asio::this_coro::executor;
  auto channel = std::make_shared<SessionChannel>(executor);
  // A job must be copyable; the shared sender answers none with the job if it never runs.
  auto shared_sender = std::make_shared<CookieSender>(channel);
  bool posted = app.run_on_main_thread([host, shared_sender] {
    read_cookie_via_tab(std::string(kSessionCookie), host, std::move(*shared_sender));
  });
  shared_sender.reset();
  if (!posted) co_return std::nullopt;
  // The answer or the end of the wait, whichever comes first; the other is cancelled. Every
  // awaited operation is built in a statement of its own: GCC 12 mishandles temporaries that
  // live across a co_await.
  auto receiving = channel->channel.async_receive(asio::experimental::deferred);
  auto giving_up = asio::co_spawn(executor, fw::rt::sleep(kSessionCookieWait), asio::experimental::deferred);
  auto group = asio::experimental::make_parallel_group(std::move(receiving), std::move(giving_up));
  auto waiting = group.async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  auto [order, error, value, slept] = co_await std::move(waiting);
  if (order[0] != 0 || error) co_return std::nullopt;
  co_return std::move(value);
}

}  // namespace shell
