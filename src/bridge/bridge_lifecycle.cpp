#include "bridge/bridge_lifecycle.h"

#include <atomic>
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

std::atomic<std::chrono::seconds::rep> healthy_run_seconds{20};
std::atomic<std::chrono::milliseconds::rep> restart_delay_ms{5000};

// Two starts may meet (the delayed restart and the end of pairing); taken whole, one after
// the other, they cannot both find no child and start two Bridges.
std::mutex whole_start;

bool marker_exists(const std::filesystem::path& dir) {
  std::error_code error;
  return std::filesystem::exists(dir / kPausedMarkerName, error);
}

void watch_child(fw::AppHandle app, pid_t pid, std::chrono::steady_clock::time_point started, std::uint64_t generation) {
  auto status = fw::proc::wait_for_exit(pid);
  auto run_time = std::chrono::steady_clock::now() - started;
  on_bridge_exit(app, generation, run_time, status.has_value(), status ? status->code : 0);
}

void restart_bridge_later(const fw::AppHandle& app) {
  fw::rt::spawn([app]() -> fw::rt::Task<void> {
    co_await fw::rt::sleep(std::chrono::milliseconds(restart_delay_ms.load()));
    start_bridge(app);
  });
}

// Steps two to five of a start: the state that ends it before a spawn, if any.
std::optional<BridgeState> reason_not_to_spawn(const fw::AppHandle& app) {
  if (!read_bridge_config()) return bridge::state_of(Kind::NotConnected);
  if (auto dir = bridge_config_dir(); dir && marker_exists(*dir)) return bridge::state_of(Kind::Paused);
  if (lock_bridge_control(get_shell_state(app))->child_pid) return bridge::state_of(Kind::Running);
  return check_recorded_bridge();
}

}  // namespace

void set_bridge_restart_timings_for_testing(BridgeRestartTimings timings) {
  healthy_run_seconds = timings.healthy_run.count();
  restart_delay_ms = timings.restart_delay.count();
}

void start_bridge(const fw::AppHandle& app) {
  std::lock_guard serial(whole_start);
  // The path found here is the one run: should the file go meanwhile, the spawn reports it.
  auto executable = find_bridge_executable();
  if (!executable) {
    set_bridge_state(app, bridge::state_of(Kind::NotIncluded));
    return;
  }
  if (auto state = reason_not_to_spawn(app)) {
    set_bridge_state(app, std::move(*state));
    return;
  }

  std::optional<fw::proc::UniqueFd> log;
  if (auto path = bridge_file(kBridgeLogName)) log = open_bridge_log(*path);
  int log_fd = log ? log->get() : -1;
  auto pid = fw::proc::spawn({
      .program = *executable,
      .args = {"start"},
      .env = {{std::string(kBridgeHostVariable), std::string(kBridgeHostValue)}},
      .stdout_fd = log_fd,
      .stderr_fd = log_fd,
  });
  if (!pid) {
    set_bridge_state(app, bridge::message_state("Could not start the Bridge: " + pid.error().describe()));
    return;
  }

  std::uint64_t generation = 0;
  {
    auto control = lock_bridge_control(get_shell_state(app));
    generation = ++control->spawn_generation;
    control->child_pid = static_cast<std::uint32_t>(*pid);
    control->bridge_state = bridge::state_of(Kind::Running);
  }
  refresh_bridge_menus(app);

  auto started = std::chrono::steady_clock::now();
  try {
    std::thread(watch_child, app, *pid, started, generation).detach();
  } catch (const std::system_error& error) {
    // Without a watcher nobody would reap the child or notice its end: end it now.
    fw::proc::kill_process_tree(*pid);
    (void)fw::proc::wait_for_exit(*pid);
    {
      auto control = lock_bridge_control(get_shell_state(app));
      if (control->spawn_generation == generation) control->child_pid.reset();
    }
    set_bridge_state(app, bridge::message_state(std::string("Could not start the Bridge: ") + error.what()));
  }
}

void on_bridge_exit(const fw::AppHandle& app, std::uint64_t generation, std::chrono::steady_clock::duration run_time,
                    bool exited, int exit_code) {
  Shell& shell = get_shell_state(app);
  auto control = lock_bridge_control(shell);
  if (generation != control->spawn_generation) return;
  control->child_pid.reset();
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
  if (control->child_pid) kill_process_tree(*control->child_pid);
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
  lock_bridge_control(get_shell_state(app))->bridge_state = BridgeState{};
  start_bridge(app);
}

}  // namespace shell
