#include "bridge/bridge_lifecycle.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <expected>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

#include "bridge/bridge_commands.h"
#include "bridge/bridge_files.h"
#include "bridge/bridge_text.h"
#include "fw/process.h"
#include "fw/runtime.h"
#include "state/shell.h"
#include "tray/tray_icon.h"

namespace shell {
namespace {

using bridge::BridgeState;
using Kind = bridge::BridgeState::Kind;

constexpr std::string_view kPausedMarkerText = "Paused from the Brannowick menu bar item.\n";
// How long a start waits for the keeper's word that the Bridge runs, and for a child whose
// stop was asked for to be gone before its successor starts.
constexpr auto kKeeperAnswerBound = std::chrono::seconds(10);
constexpr auto kStoppingChildBound = std::chrono::seconds(10);

std::atomic<std::chrono::seconds::rep> healthy_run_seconds{20};
std::atomic<std::chrono::milliseconds::rep> restart_delay_ms{5000};

// Two starts may meet (the delayed restart and the end of pairing); taken whole, one after
// the other, they cannot both find no child and start two Bridges.
std::mutex whole_start;

bool marker_exists(const std::filesystem::path& dir) {
  std::error_code error;
  return std::filesystem::exists(dir / kPausedMarkerName, error);
}

// The Bridge as the keeper runs it: the keeper's id, the Bridge's, and the socket whose end
// tells the keeper that the shell is gone.
struct KeptChild {
  pid_t keeper = -1;
  pid_t bridge = -1;
  fw::proc::UniqueFd channel;
};

std::string os_error_text(int code) { return fw::proc::OsError{code, std::strerror(code)}.describe(); }

// Reads the keeper's one line ("ok <pid>" or "err <errno>"); none when it said nothing in time.
std::optional<std::string> read_keeper_word(int fd) {
  std::string line;
  auto deadline = std::chrono::steady_clock::now() + kKeeperAnswerBound;
  while (line.find('\n') == std::string::npos && line.size() < 64) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd polled{fd, POLLIN, 0};
    int ready = ::poll(&polled, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    char buffer[64];
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    line.append(buffer, static_cast<std::size_t>(n));
  }
  if (auto end = line.find('\n'); end != std::string::npos) return line.substr(0, end);
  return std::nullopt;
}

std::optional<int> number_after(std::string_view line, std::string_view prefix) {
  if (!line.starts_with(prefix)) return std::nullopt;
  line.remove_prefix(prefix.size());
  int value = 0;
  auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), value);
  if (ec != std::errc() || end != line.data() + line.size()) return std::nullopt;
  return value;
}

// Starts the Bridge's `start` command inside a keeper of its own; gives the reason it could
// not, for the notice "Could not start the Bridge: {reason}".
std::expected<KeptChild, std::string> start_kept_bridge(const std::filesystem::path& executable,
                                                        const std::optional<std::filesystem::path>& log) {
  auto keeper = find_bridge_keeper();
  if (!keeper) return std::unexpected(std::string(kKeeperName) + " is missing beside the shell");
  if (auto problem = unsafe_program_reason(*keeper)) return std::unexpected(*problem);
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return std::unexpected(os_error_text(errno));
  fw::proc::UniqueFd ours(pair[0]);
  fw::proc::UniqueFd theirs(pair[1]);
  auto pid = fw::proc::spawn({
      .program = *keeper,
      .args = {"--log", log ? log->string() : "-", "--", executable.string(), "start"},
      .env = {{std::string(kBridgeHostVariable), std::string(kBridgeHostValue)}},
      .extra_fds = {{theirs.get(), 3}},
  });
  theirs.reset();
  if (!pid) return std::unexpected(pid.error().describe());
  auto word = read_keeper_word(ours.get());
  if (word) {
    if (auto bridge = number_after(*word, "ok "); bridge && *bridge > 1) return KeptChild{*pid, *bridge, std::move(ours)};
  }
  if (!word || !number_after(*word, "err ")) ::kill(*pid, SIGKILL);  // silent or garbled: its Bridge dies with it
  (void)fw::proc::wait_for_exit(*pid);
  if (word) {
    if (auto code = number_after(*word, "err ")) return std::unexpected(os_error_text(*code));
  }
  return std::unexpected(std::string(kKeeperName) + " did not answer");
}

// Waits for the keeper without reaping it, so that its id cannot pass to another process while
// a stop may still signal it; then forgets it under the bridge lock, reaps it and reports.
void watch_child(fw::AppHandle app, KeptChild child, std::chrono::steady_clock::time_point started,
                 std::uint64_t generation) {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(child.keeper), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  {
    auto control = lock_bridge_control(get_shell_state(app));
    if (control->keeper_pid == static_cast<std::uint32_t>(child.keeper)) control->keeper_pid.reset();
  }
  auto status = fw::proc::wait_for_exit(child.keeper);
  child.channel.reset();
  auto run_time = std::chrono::steady_clock::now() - started;
  on_bridge_exit(app, generation, run_time, status.has_value(), status ? status->code : 0);
}

void restart_bridge_later(const fw::AppHandle& app) {
  fw::rt::spawn([app]() -> fw::rt::Task<void> {
    co_await fw::rt::sleep(std::chrono::milliseconds(restart_delay_ms.load()));
    start_bridge(app);
  });
}

// A child whose stop was asked for (a pause just before a resume) is let go before its
// successor starts, so the two never run together and its end is not taken for a crash.
void wait_for_stopping_child(const fw::AppHandle& app) {
  auto deadline = std::chrono::steady_clock::now() + kStoppingChildBound;
  for (;;) {
    {
      auto control = lock_bridge_control(get_shell_state(app));
      if (!control->child_pid || !control->stop_requested) return;
    }
    if (std::chrono::steady_clock::now() > deadline) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Steps two to five of a start: the state that ends it before a spawn, if any.
std::optional<BridgeState> reason_not_to_spawn(const fw::AppHandle& app) {
  if (!read_bridge_config()) return bridge::state_of(Kind::NotConnected);
  if (auto dir = bridge_config_dir(); dir && marker_exists(*dir)) return bridge::state_of(Kind::Paused);
  wait_for_stopping_child(app);
  if (lock_bridge_control(get_shell_state(app))->child_pid) return bridge::state_of(Kind::Running);
  return check_recorded_bridge();
}

// The whole start, on a thread that may block: the checks, the spawn through the keeper and
// the keeper's word.
void start_bridge_now(const fw::AppHandle& app) {
  std::lock_guard serial(whole_start);
  const std::uint64_t stops_before = lock_bridge_control(get_shell_state(app))->stop_count;
  // The path found here is the one run: should the file go meanwhile, the spawn reports it.
  auto executable = find_bridge_executable();
  if (!executable) {
    set_bridge_state(app, bridge::state_of(Kind::NotIncluded));
    return;
  }
  if (auto problem = unsafe_program_reason(*executable)) {
    set_bridge_state(app, bridge::message_state(std::string(kUnsafeBridgeNotice)));
    std::fprintf(stderr, "shell: the Bridge was not started: %s\n", problem->c_str());
    return;
  }
  if (auto state = reason_not_to_spawn(app)) {
    set_bridge_state(app, std::move(*state));
    return;
  }

  auto log = bridge_file(kBridgeLogName);
  if (log) {
    std::error_code error;
    std::filesystem::create_directories(log->parent_path(), error);
  }
  auto child = start_kept_bridge(*executable, log);
  if (!child) {
    set_bridge_state(app, bridge::message_state("Could not start the Bridge: " + child.error()));
    return;
  }

  std::uint64_t generation = 0;
  {
    auto control = lock_bridge_control(get_shell_state(app));
    generation = ++control->spawn_generation;
    control->child_pid = static_cast<std::uint32_t>(child->bridge);
    control->keeper_pid = static_cast<std::uint32_t>(child->keeper);
    if (control->stop_count != stops_before) {
      // A stop came while this start ran and found nothing to stop yet: it holds for this
      // child, and the state it set (paused, say) stays.
      ::kill(child->keeper, SIGTERM);
      control->stop_requested = true;
    } else {
      control->stop_requested = false;
      control->bridge_state = bridge::state_of(Kind::Running);
    }
  }
  refresh_bridge_menus(app);

  auto started = std::chrono::steady_clock::now();
  pid_t keeper = child->keeper;
  try {
    std::thread(watch_child, app, std::move(*child), started, generation).detach();
  } catch (const std::system_error& error) {
    // Without a watcher nobody would reap the keeper or notice its end: end it now.
    ::kill(keeper, SIGTERM);
    (void)fw::proc::wait_for_exit(keeper);
    {
      auto control = lock_bridge_control(get_shell_state(app));
      if (control->spawn_generation == generation) {
        control->child_pid.reset();
        control->keeper_pid.reset();
      }
    }
    set_bridge_state(app, bridge::message_state(std::string("Could not start the Bridge: ") + error.what()));
  }
}

}  // namespace

void set_bridge_restart_timings_for_testing(BridgeRestartTimings timings) {
  healthy_run_seconds = timings.healthy_run.count();
  restart_delay_ms = timings.restart_delay.count();
}

void start_bridge(const fw::AppHandle& app) {
  fw::rt::spawn_blocking([app] { start_bridge_now(app); });
}

void on_bridge_exit(const fw::AppHandle& app, std::uint64_t generation, std::chrono::steady_clock::duration run_time,
                    bool exited, int exit_code) {
  Shell& shell = get_shell_state(app);
  auto control = lock_bridge_control(shell);
  if (generation != control->spawn_generation) return;
  control->child_pid.reset();
  if (std::exchange(control->stop_requested, false)) return;
  if (control->bridge_state.kind == Kind::Paused) return;
  if (shell.quit_state.lock()->closing_all) return;

  if (exited && exit_code == 0) {
    { auto released = std::move(control); }
    if (!read_bridge_config()) {
      set_bridge_state(app, bridge::state_of(Kind::NotConnected));
    } else if (auto external = check_recorded_bridge()) {
      set_bridge_state(app, std::move(*external));
    } else {
      set_bridge_state(app, bridge::message_state("The Bridge stopped"));
    }
    return;
  }

  auto whole_seconds = std::chrono::duration_cast<std::chrono::seconds>(run_time).count();
  if (whole_seconds < healthy_run_seconds.load()) {
    auto tail = read_bridge_log_tail();
    std::string notice = tail ? bridge::log_notice(*tail) : "The Bridge stopped";
    { auto released = std::move(control); }
    set_bridge_state(app, bridge::message_state(std::move(notice)));
    return;
  }

  control->bridge_state = bridge::message_state("Restarting the Bridge…");
  restart_bridge_later(app);
  refresh_bridge_menus(app);
}

void stop_bridge_child(const fw::AppHandle& app) {
  auto control = lock_bridge_control(get_shell_state(app));
  ++control->stop_count;
  if (!control->keeper_pid) return;
  // The keeper ends the whole tree and exits; its watcher reports that. Until the watcher has
  // seen the keeper end, the keeper is not reaped, so its id still names it.
  ::kill(static_cast<pid_t>(*control->keeper_pid), SIGTERM);
  control->stop_requested = true;
}

void set_bridge_state(const fw::AppHandle& app, BridgeState state) {
  lock_bridge_control(get_shell_state(app))->bridge_state = std::move(state);
  refresh_bridge_menus(app);
}

void refresh_bridge_menus(const fw::AppHandle& app) {
  app.run_on_main_thread([app] { rebuild_tray_menu(app); });
}

void pause_bridge(const fw::AppHandle& app) {
  if (auto dir = bridge_config_dir()) {
    std::error_code error;
    std::filesystem::create_directories(*dir, error);
    write_small_file(*dir / kPausedMarkerName, kPausedMarkerText);
  }
  set_bridge_state(app, bridge::state_of(Kind::Paused));
  stop_bridge_child(app);
}

void resume_bridge(const fw::AppHandle& app) {
  if (auto dir = bridge_config_dir()) {
    std::error_code error;
    std::filesystem::remove(*dir / kPausedMarkerName, error);
  }
  // The start runs off the UI thread and settles the state itself; until then the tray keeps
  // the rows of the state it had (paused, or the message with "Start Robot Again").
  start_bridge(app);
}

}  // namespace shell
