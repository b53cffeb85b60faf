#include "bridge/connect.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>

#include "agenda/session.h"
#include "bridge/bridge_commands.h"
#include "bridge/bridge_files.h"
#include "bridge/bridge_lifecycle.h"
#include "bridge/bridge_text.h"
#include "bridge/pairing_request.h"
#include "bridge/waiver.h"
#include "fw/dialog.h"
#include "fw/notify.h"
#include "state/shell.h"
#include "tabs/tabs.h"
#include "url/code_points.h"

namespace shell {
namespace {

constexpr std::string_view kPlatformWord = "PC";
constexpr std::string_view kAccessLevel = "terminal";
constexpr std::string_view kCancel = "Cancel";

struct Failed {
  std::string error;
};
struct Connected {};
struct Stopped {};
using ConnectOutcome = std::variant<Failed, Connected, Stopped>;

std::string decode_output(const std::string& bytes) { return url::detail::utf8_with_replacement(bytes); }

// The origin as the Bridge's --server wants it: serialized, with no trailing slash at all.
std::string server_text(const url::Url& origin) {
  std::string text = origin.href();
  while (text.ends_with('/')) text.pop_back();
  return text;
}

// Resumes the waiting flow exactly once: with the answer, or with "Cancel" when the dialog
// went away without one (the facility dropped it, or the post to the UI thread failed).
template <class Handler>
class PendingAnswer {
 public:
  PendingAnswer(Handler handler, std::string affirmative)
      : handler_(std::move(handler)), affirmative_(std::move(affirmative)) {}
  PendingAnswer(const PendingAnswer&) = delete;
  PendingAnswer& operator=(const PendingAnswer&) = delete;
  ~PendingAnswer() { resume(std::string(kCancel)); }

  void answer(bool affirmative) { resume(affirmative ? affirmative_ : std::string(kCancel)); }

 private:
  void resume(std::string label) {
    if (!handler_) return;
    auto executor = asio::get_associated_executor(*handler_);
    asio::post(executor, [handler = std::move(*handler_), label = std::move(label)]() mutable {
      std::move(handler)(std::move(label));
    });
    handler_.reset();
  }

  std::optional<Handler> handler_;
  std::string affirmative_;
};

void open_login_page(const fw::AppHandle& app) {
  (void)app.run_on_main_thread([app] { open_service_link(app, "/login"); });
}

// The blocking jobs are made outside any coroutine: GCC 12 destroys a lambda that is a
// temporary of a co_await expression twice.
fw::rt::Task<std::expected<std::string, std::string>> request_pairing_code_on_pool(url::Url origin, std::string token,
                                                                                  std::string access,
                                                                                  std::string version) {
  return fw::rt::run_blocking([origin = std::move(origin), token = std::move(token), access = std::move(access),
                               version = std::move(version)] {
    return request_pairing_code(origin, token, access, version);
  });
}

fw::rt::Task<ConnectOutcome> attempt(fw::AppHandle app) {
  const auto executable = find_bridge_executable();
  if (!executable) co_return Failed{"This build of Brannowick does not include the Bridge."};

  std::optional<std::string> session = co_await acquire_session(app);
  if (!session) {
    open_login_page(app);
    co_return Stopped{};
  }

  // Questions and argument lists are built before each co_await: GCC 12 cannot keep a braced
  // list of literals alive across a suspension.
  DialogQuestion access_question{"Let your robot use this " + std::string(kPlatformWord), access_explanation(),
                                 "Files and Terminal", std::string(kCancel)};
  const std::string access_answer = co_await ask_dialog(app, std::move(access_question));
  if (access_answer != "Files and Terminal") co_return Stopped{};
  const std::string access(kAccessLevel);

  std::vector<std::string> waiver_args{"waiver", access};
  const auto waiver_run = co_await run_blocking(*executable, std::move(waiver_args));
  if (!waiver_run) co_return Failed{waiver_run.error()};
  // The exit status is not looked at: what counts is whether a waiver was printed.
  auto waiver = ::bridge::parse_waiver(decode_output(waiver_run->out));
  if (!waiver) co_return Failed{waiver.error()};
  if (waiver->unsupported) co_return Failed{*waiver->unsupported};

  DialogQuestion waiver_question{"Before your robot uses this computer", ::bridge::waiver_message(*waiver), "I Agree",
                                 std::string(kCancel)};
  const std::string waiver_answer = co_await ask_dialog(app, std::move(waiver_question));
  if (waiver_answer != "I Agree") co_return Stopped{};

  const url::Url origin = get_shell_state(app).config.origin;
  auto code = co_await request_pairing_code_on_pool(origin, std::move(*session), access, waiver->version);
  if (!code) co_return Failed{code.error()};

  std::vector<std::string> setup_args{"setup",  *code,  "--server", server_text(origin),
                                      "--allow", access, "--yes",    "--foreground"};
  const auto setup_run = co_await run_blocking(*executable, std::move(setup_args));
  if (!setup_run) co_return Failed{setup_run.error()};
  if (!setup_run->status.success()) {
    co_return Failed{::bridge::tail_lines(decode_output(setup_run->out) + "\n" + decode_output(setup_run->err), 3)};
  }
  co_return Connected{};
}

}  // namespace

std::string access_explanation() {
  return "Your robot runs its work on this " + std::string(kPlatformWord) +
         " while Brannowick is open.\n\nFiles and terminal: it can read and change files in its work folder and run "
         "commands.";
}

void start_pairing(const fw::AppHandle& app) {
  fw::rt::spawn(connect_this_computer(app));
}

fw::rt::Task<std::string> ask_dialog(fw::AppHandle app, DialogQuestion question) {
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(std::string)>(
      [](auto handler, fw::AppHandle app, DialogQuestion question) {
        using Pending = PendingAnswer<decltype(handler)>;
        auto pending = std::make_shared<Pending>(std::move(handler), question.affirmative);
        fw::DialogRequest request;
        request.title = std::move(question.title);
        request.message = std::move(question.message);
        request.kind = fw::DialogRequest::Kind::Info;
        request.ok_label = std::move(question.affirmative);
        request.cancel_label = std::move(question.cancel);
        // Only the job holds the answer from here on: a job that never runs, or a dialog that
        // is dropped unanswered, releases it and the flow reads "Cancel".
        (void)app.run_on_main_thread([request = std::move(request), pending = std::move(pending)]() mutable {
          fw::show_message_dialog(std::move(request), [pending = std::move(pending)](bool ok) { pending->answer(ok); });
        });
      },
      asio::use_awaitable, std::move(app), std::move(question));
}

void show_connect_error(const fw::AppHandle& app, std::string title, std::string error) {
  fw::DialogRequest request;
  request.title = std::move(title);
  request.message = std::move(error);
  request.kind = fw::DialogRequest::Kind::Info;
  (void)app.run_on_main_thread([request = std::move(request)]() mutable {
    fw::show_message_dialog(std::move(request), [](bool) {});
  });
}

fw::rt::Task<void> connect_this_computer(fw::AppHandle app) {
  Shell& shell = get_shell_state(app);
  const ::bridge::BridgeState remembered = lock_bridge_control(shell)->bridge_state;
  set_bridge_state(app, {::bridge::BridgeState::Kind::Connecting, {}});

  const ConnectOutcome outcome = co_await attempt(app);
  if (const auto* failed = std::get_if<Failed>(&outcome)) {
    show_connect_error(app, "Could not connect this computer", failed->error);
  } else if (std::holds_alternative<Connected>(outcome)) {
    (void)remove_pause_marker();  // a marker left behind shows as paused: the user can resume
    // A notice that cannot be shown changes nothing: the computer is paired.
    fw::post_notification("Your robot can use this computer",
                          "Pick it under \"Runs on\" above the robot chat to send it work.", [](auto posted) {
                            if (!posted) std::fprintf(stderr, "shell: could not post the pairing notice: %s\n",
                                                      posted.error().c_str());
                          });
  }

  {
    auto control = lock_bridge_control(shell);
    if (control->bridge_state.kind == ::bridge::BridgeState::Kind::Connecting) control->bridge_state = remembered;
  }
  start_bridge(app);
}

}  // namespace shell
