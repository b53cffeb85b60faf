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
#include "bridge/keeper_guard.h"
#include "fw/notify.h"
#include "fw/own_environment.h"
#include "fw/process.h"
#include "fw/runtime.h"
#include "state/shell.h"
#include "tray/tray_icon.h"

namespace shell {
namespace {

using bridge::BridgeState;
using Kind = bridge::BridgeState::Kind;

// The menu rows of a pause or resume whose marker failed; the notice gives the reason.
constexpr std::string_view kUnkeptPauseRow = "Paused only until Brannowick quits";
constexpr std::string_view kUnremovedMarkerRow = "Could not resume: the pause marker stays";
// How long a start waits for the keeper's word that the Bridge runs.
constexpr auto kKeeperAnswerBound = std::chrono::seconds(10);
// How often zombies of processes that came back to the shell are reaped.
constexpr auto kAdoptedReapPeriod = std::chrono::seconds(10);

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
  KeeperRegistration registration;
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

// Once per process, before the first keeper: the shell adopts what a killed keeper leaves, and
// reaps what comes back to it and ends.
void start_adopted_reaper() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (!adopt_orphans_of_keepers()) return;
    fw::rt::spawn([]() -> fw::rt::Task<void> {
      for (;;) {
        co_await fw::rt::sleep(kAdoptedReapPeriod);
        fw::rt::spawn_blocking(reap_adopted_zombies);
      }
    });
  });
}

// Starts the Bridge's `start` command inside a keeper of its own; gives the reason it could
// not, for the notice "Could not start the Bridge: {reason}".
std::expected<KeptChild, std::string> start_kept_bridge(const std::filesystem::path& executable,
                                                        const std::optional<std::filesystem::path>& log) {
  auto keeper = find_bridge_keeper();
  if (!keeper) return std::unexpected(std::string(kKeeperName) + " is not installed");
  if (auto problem = unsafe_program_reason(*keeper)) return std::unexpected(*problem);
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return std::unexpected(os_error_text(errno));
  fw::proc::UniqueFd ours(pair[0]);
  fw::proc::UniqueFd theirs(pair[1]);
  start_adopted_reaper();
  auto pid = fw::proc::spawn({
      .program = *keeper,
      .args = {"--log", log ? log->string() : "-", "--", executable.string(), "start"},
      .env = {{std::string(kBridgeHostVariable), std::string(kBridgeHostValue)}},
      .unset = fw::own_environment_variables(),
      .extra_fds = {{theirs.get(), 3}},
  });
  theirs.reset();
  if (!pid) return std::unexpected(pid.error().describe());
  KeeperRegistration registration(*pid);
  auto word = read_keeper_word(ours.get());
  if (word) {
    if (auto bridge = number_after(*word, "ok "); bridge && *bridge > 1) {
      return KeptChild{*pid, *bridge, std::move(ours), std::move(registration)};
    }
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
  // A keeper that was killed left its tree behind; it came back to the shell and ends here.
  child.registration.release();
  end_orphaned_bridge_side();
  auto status = fw::proc::wait_for_exit(child.keeper);
  child.channel.reset();
  auto run_time = fw::rt::now() - started;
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
  // The bound is a period of the runtime's clock; between looks at the child the wait is short.
  auto deadline = fw::rt::now() + kStoppingChildBound;
  for (;;) {
    {
      auto control = lock_bridge_control(get_shell_state(app));
      if (!control->child_pid || !control->stop_requested) return;
    }
    if (fw::rt::now() > deadline) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// What a shell shows of a Bridge that another shell looks after: it may run, between runs, or
// be paused by that shell; this one never starts, stops or ends it.
BridgeState bridge_of_another_shell() {
  if (auto running = running_recorded_bridge()) return bridge::external_state(running->service);
  return bridge::message_state("Another Brannowick looks after the robot");
}

// A pause or resume whose marker could not be written or removed: one line on standard error
// and one desktop notice (the menu row says it too).
void report_marker_failure(std::string title, std::string body) {
  std::fprintf(stderr, "shell: %s: %s\n", title.c_str(), body.c_str());
  fw::post_notification(std::move(title), std::move(body), [](auto posted) {
    if (!posted) std::fprintf(stderr, "shell: could not post the notice: %s\n", posted.error().c_str());
  });
}

// The state of a start that failed. It is said on standard error too: without a tray host the
// row shows nowhere, and a Bridge that silently never runs is hard to tell from a slow one.
BridgeState start_failure(const std::string& reason) {
  std::fprintf(stderr, "shell: could not start the Bridge: %s\n", reason.c_str());
  return bridge::message_state("Could not start the Bridge: " + reason);
}

// Steps two to five of a start: the state that ends it before a spawn, if any.
std::optional<BridgeState> reason_not_to_spawn(const fw::AppHandle& app) {
  if (!read_bridge_config()) return bridge::state_of(Kind::NotConnected);
  if (lock_bridge_control(get_shell_state(app))->paused_for_this_run) {
    return bridge::message_state(std::string(kUnkeptPauseRow));
  }
  if (auto folder = hold_bridge_folder(); folder.hold == BridgeFolderHold::HeldElsewhere) {
    std::fputs("shell: another Brannowick looks after the Bridge; this one leaves it alone\n", stderr);
    return bridge_of_another_shell();
  } else if (folder.hold == BridgeFolderHold::Unavailable) {
    return start_failure(folder.why);
  }
  if (auto dir = bridge_config_dir(); dir && marker_exists(*dir)) return bridge::state_of(Kind::Paused);
  wait_for_stopping_child(app);
  if (lock_bridge_control(get_shell_state(app))->child_pid) return bridge::state_of(Kind::Running);
  // Never a second tree beside what an earlier, killed keeper left.
  end_orphaned_bridge_side();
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
    set_bridge_state(app, start_failure(child.error()));
    return;
  }

  std::uint64_t generation = 0;
  std::shared_ptr<fw::proc::ProcessHandle> stopped_meanwhile;
  {
    auto control = lock_bridge_control(get_shell_state(app));
    generation = ++control->spawn_generation;
    control->child_pid = static_cast<std::uint32_t>(child->bridge);
    control->keeper_pid = static_cast<std::uint32_t>(child->keeper);
    if (control->stop_count != stops_before) {
      // A stop came while this start ran and found nothing to stop yet: it holds for this
      // child, and the state it set (paused, say) stays. Its keeper's end is checked as any
      // stop's: something below the Bridge may have stopped the keeper already.
      ::kill(child->keeper, SIGTERM);
      control->stop_requested = true;
      stopped_meanwhile = child->registration.handle();
    } else {
      control->stop_requested = false;
      control->bridge_state = bridge::state_of(Kind::Running);
    }
  }
  refresh_bridge_menus(app);
  if (stopped_meanwhile) {
    fw::rt::spawn_blocking([stopped_meanwhile] { check_keeper_ended(*stopped_meanwhile, kKeeperEndBound); });
  }

  auto started = fw::rt::now();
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
    set_bridge_state(app, start_failure(error.what()));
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
  if (control->bridge_state.kind == Kind::Paused || control->paused_for_this_run) return;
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

namespace {

// The recorded keeper asked to stop, held so that its end can be checked; none when no keeper
// runs.
std::shared_ptr<fw::proc::ProcessHandle> ask_keeper_to_stop(const fw::AppHandle& app) {
  auto control = lock_bridge_control(get_shell_state(app));
  ++control->stop_count;
  if (!control->keeper_pid) return nullptr;
  // The keeper ends the whole tree and exits; its watcher reports that. Until the watcher has
  // seen the keeper end, the keeper is not reaped, so its id still names it.
  const pid_t keeper = static_cast<pid_t>(*control->keeper_pid);
  ::kill(keeper, SIGTERM);
  control->stop_requested = true;
  for (auto& handle : registered_keepers()) {
    if (handle->pid() == keeper) return handle;
  }
  return nullptr;
}

}  // namespace

void stop_bridge_child(const fw::AppHandle& app) {
  // Whatever runs below the Bridge may have stopped the keeper: its end is checked off the UI
  // thread, and the shell ends the tree itself when the keeper does not.
  if (auto keeper = ask_keeper_to_stop(app)) {
    fw::rt::spawn_blocking([keeper] { check_keeper_ended(*keeper, kKeeperEndBound); });
  }
}

void end_bridge_before_exit(const fw::AppHandle& app) {
  // The process is ending: nothing is left to answer, and once it is gone what came back to it
  // would go to init. The keeper gets its bound, then the shell ends what is left.
  auto keeper = ask_keeper_to_stop(app);
  if (keeper) {
    check_keeper_ended(*keeper, kKeeperEndBound);
  } else {
    end_orphaned_bridge_side();
  }
}

void set_bridge_state(const fw::AppHandle& app, BridgeState state) {
  lock_bridge_control(get_shell_state(app))->bridge_state = std::move(state);
  refresh_bridge_menus(app);
}

void refresh_bridge_menus(const fw::AppHandle& app) {
  app.run_on_main_thread([app] { rebuild_tray_menu(app); });
}

void pause_bridge(const fw::AppHandle& app) {
  if (auto stored = write_pause_marker(); !stored) {
    // The Bridge still stops, and stays stopped while this shell runs; the next start of the
    // shell cannot know of the pause, which the user must hear now rather than find out then.
    lock_bridge_control(get_shell_state(app))->paused_for_this_run = true;
    set_bridge_state(app, bridge::message_state(std::string(kUnkeptPauseRow)));
    report_marker_failure("Brannowick cannot keep your robot paused",
                          stored.error() + "\nIt stays paused until Brannowick quits.");
  } else {
    set_bridge_state(app, bridge::state_of(Kind::Paused));
  }
  stop_bridge_child(app);
}

void resume_bridge(const fw::AppHandle& app) {
  if (auto removed = remove_pause_marker(); !removed) {
    // The marker would make the start report paused again: the robot would never resume.
    set_bridge_state(app, bridge::message_state(std::string(kUnremovedMarkerRow)));
    report_marker_failure("Brannowick cannot resume your robot", removed.error());
    return;
  }
  {
    auto control = lock_bridge_control(get_shell_state(app));
    control->paused_for_this_run = false;
  }
  // The start runs off the UI thread and settles the state itself; until then the tray keeps
  // the rows of the state it had (paused, or the message with "Start Robot Again").
  start_bridge(app);
}

}  // namespace shell
