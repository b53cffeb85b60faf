// A shell with the stand-in Bridge beside it (the stand-in is built into this binary's
// folder), a Bridge folder of the test's own, and what a test needs to look at the real
// processes in /proc and at the tray menu on the session bus.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bridge/bridge_files.h"
#include "bridge_cleanup.h"
#include "bridge/bridge_lifecycle.h"
#include "fw/process.h"
#include "fw/runtime.h"
#include "fw/tray.h"
#include "shell_harness.h"
#include "state/shell.h"
#include "tray/tray_icon.h"
#include "tray_dbus.h"

namespace bridge_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The fixture's restart timings.
inline constexpr std::chrono::seconds kHealthyRun{2};
inline constexpr std::chrono::milliseconds kRestartDelay{300};

inline constexpr std::string_view kPausedText = "Paused from the Brannowick menu bar item.\n";


// Running: the process exists and has not ended (a zombie has). Gone: no /proc entry at all,
// so it has been reaped too.
inline bool running(pid_t pid) { return fw::proc::probe_process(pid).has_value(); }
inline bool gone(pid_t pid) { return !fs::exists("/proc/" + std::to_string(pid)); }

// Field `index` (1-based, as proc(5) counts) of /proc/<pid>/stat.
inline std::optional<long> stat_field(pid_t pid, int index) {
  std::string text = read_text("/proc/" + std::to_string(pid) + "/stat");
  auto close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(text.substr(close + 2));
  std::string field;
  for (int i = 3; i <= index && rest >> field; ++i) {
    if (i == index) return std::stol(field);
  }
  return std::nullopt;
}

// Every running Bridge process below this one.
inline std::vector<pid_t> running_bridges_below_us() {
  std::vector<pid_t> found;
  for (pid_t pid : fw::proc::descendants(::getpid())) {
    auto info = fw::proc::probe_process(pid);
    if (info && info->image_name == shell::kBridgeExecutableName) found.push_back(pid);
  }
  return found;
}

// The Bridges among them.
inline std::vector<pid_t> bridges_of_folder(const fs::path& folder) {
  std::vector<pid_t> found;
  for (pid_t pid : bridge_side_of_folder(folder)) {
    auto info = fw::proc::probe_process(pid);
    if (info && info->image_name == shell::kBridgeExecutableName) found.push_back(pid);
  }
  return found;
}

// Holds `threads` handlers posted to `executor` in one meeting until all of them run at once:
// then every thread of the executor is in one of them, so none is still inside work queued
// before them. False when the meeting was not seen within `bound` (a handler too many for the
// executor's threads never arrives); the handlers are let go either way.
template <class Executor>
bool all_threads_meet(Executor&& executor, unsigned threads, std::chrono::milliseconds bound) {
  struct Meeting {
    std::mutex lock;
    std::condition_variable changed;
    unsigned arrived = 0;
    bool over = false;
  };
  auto meeting = std::make_shared<Meeting>();
  for (unsigned i = 0; i < threads; ++i) {
    asio::post(executor, [meeting, threads] {
      std::unique_lock lock(meeting->lock);
      ++meeting->arrived;
      meeting->changed.notify_all();
      meeting->changed.wait(lock, [&] { return meeting->over || meeting->arrived == threads; });
    });
  }
  bool met = shell::testing::pump_until(
      [&] {
        std::lock_guard lock(meeting->lock);
        return meeting->arrived == threads;
      },
      bound);
  {
    std::lock_guard lock(meeting->lock);
    meeting->over = true;
  }
  meeting->changed.notify_all();
  return met;
}

// The event after which "no further start" is checked: everything the runtime had queued
// before the call has run, first on the scheduler (a due restart's continuation hands its
// start to the blocking pool), then on the blocking pool (the starts themselves).
inline bool runtime_settled(std::chrono::milliseconds bound = shell::testing::kEventBound) {
  // As many as the runtime runs: its scheduler has one thread per core, two to four; its pool four.
  const unsigned scheduler_threads = std::clamp(std::thread::hardware_concurrency(), 2u, 4u);
  return all_threads_meet(fw::rt::scheduler(), scheduler_threads, bound) &&
         all_threads_meet(fw::rt::blocking_pool(), 4, bound);
}

// For tests that run on the runtime's adjustable clock: moves it `by` (well past the restart
// delay) once whatever was queued has set its sleeps, and gives true once everything due by
// then has run to its end. The sentinel after which a test checks that no restart came.
inline bool run_everything_due_within(std::chrono::milliseconds by) {
  return runtime_settled() && fw::rt::testing::advance_clock_and_wait(by) && runtime_settled();
}

class BridgeTest : public shell::testing::ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    folder_ = fs::temp_directory_path() / ("brannowick-bridge-" + std::to_string(::getpid()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    setenv("BRANNOWICK_BRIDGE_CONFIG", (folder_ / "bridge.json").c_str(), 1);
    write_config("terminal");
    for (const char* name : {"STANDIN_BRIDGE_CRASH_AFTER", "STANDIN_BRIDGE_EXIT_AFTER", "STANDIN_BRIDGE_GRANDCHILDREN",
                             "STANDIN_BRIDGE_LOG_BYTES", "STANDIN_BRIDGE_LAST_LINE", "STANDIN_BRIDGE_BINARY_TAIL",
                             "STANDIN_BRIDGE_ESCAPE", "STANDIN_BRIDGE_VFORK_STUCK", "STANDIN_BRIDGE_HIT_KEEPER"}) {
      unsetenv(name);
    }
    // A crash counts as following a healthy run after 2 s here, and the restart waits 300 ms.
    shell::set_bridge_restart_timings_for_testing({kHealthyRun, kRestartDelay});
  }

  void TearDown() override {
    if (started_) shell::stop_bridge_child(handle());
    for (pid_t pid : extra_pids_) {
      if (auto info = fw::proc::probe_process(pid); info && info->image_name == shell::kBridgeExecutableName) {
        ::kill(pid, SIGKILL);
      }
    }
    // Nothing the test started may outlive it, however deep or far it went.
    bool none_left = shell::testing::pump_until([&] { return bridge_side_of_folder(folder_).empty(); }, 3s);
    auto left = bridge_side_of_folder(folder_);
    EXPECT_TRUE(none_left) << left.size() << " Bridge-side processes outlived the test";
    for (pid_t pid : left) ::kill(pid, SIGKILL);
    fs::remove_all(folder_);
    ShellTest::TearDown();
  }

  void start_shell() {
    start({"--hidden"});
    started_ = true;
  }

  void write_config(const std::string& access) {
    std::ofstream(folder_ / "bridge.json")
        << R"({"server":"http://127.0.0.1:1","token":"t","deviceId":"d","robotName":"Robo","localAccess":")" << access
        << "\"}";
  }

  bridge::BridgeControl control() { return *shell::lock_bridge_control(shell::get_shell_state(handle())); }

  std::optional<pid_t> child() {
    auto pid = control().child_pid;
    if (!pid) return std::nullopt;
    return static_cast<pid_t>(*pid);
  }

  pid_t wait_for_child() {
    std::optional<pid_t> pid;
    EXPECT_TRUE(shell::testing::pump_until([&] { return (pid = child()) && running(*pid); }, 10s));
    return pid.value_or(0);
  }

  bool wait_for_state(const bridge::BridgeState& state, std::chrono::milliseconds bound = 10s) {
    return shell::testing::pump_until([&] { return control().bridge_state == state; }, bound);
  }

  // The stand-in's whole tree, as it wrote it: itself first, then two descendants, then what
  // STANDIN_BRIDGE_ESCAPE asked for.
  std::vector<pid_t> tree_pids() {
    std::vector<pid_t> pids;
    std::istringstream in(read_text(folder_ / "standin-tree.pids"));
    for (pid_t pid = 0; in >> pid;) pids.push_back(pid);
    return pids;
  }

  // The keeper that a member of the tree hits (STANDIN_BRIDGE_HIT_KEEPER=`how`), once the hit
  // has taken effect: the keeper stopped, or gone. The member names the keeper before it hits,
  // so the name comes first and the effect is the event. None when the effect was not seen.
  std::optional<pid_t> wait_for_the_hit(std::string_view how, std::chrono::milliseconds bound = std::chrono::seconds(60)) {
    pid_t keeper = 0;
    if (!shell::testing::pump_until([&] { return (keeper = std::atoi(read_text(folder_ / "standin-keeper-hit").c_str())) > 0; },
                                    bound)) {
      return std::nullopt;
    }
    // Held before it can end, so that its id cannot pass to another process meanwhile; a keeper
    // that cannot be held any more has been killed and reaped already.
    auto held = fw::proc::ProcessHandle::open(keeper);
    if (!held) return how == "kill" ? std::optional(keeper) : std::nullopt;
    auto hit = [&] {
      if (how == "kill") return held->ended();
      return read_text("/proc/" + std::to_string(keeper) + "/stat").find(") T ") != std::string::npos;
    };
    if (!shell::testing::pump_until(hit, bound)) return std::nullopt;
    return keeper;
  }

  std::string tray_path() { return fw::tray_by_id(handle(), shell::kTrayIconId)->menu_object_path(); }

  // The visible tray rows as the desktop reads them: "label" or "label (disabled)".
  std::vector<std::string> tray_rows() {
    std::vector<std::string> out;
    auto rows = menus_test::read_exported_menu(tray_path());
    if (!rows) return out;
    for (const auto& row : *rows) {
      if (!row.visible || row.separator) continue;
      out.push_back(row.label + (row.enabled ? "" : " (disabled)"));
    }
    return out;
  }

  bool tray_shows(const std::string& row) {
    return shell::testing::pump_until(
        [&] {
          auto rows = tray_rows();
          return std::ranges::find(rows, row) != rows.end();
        },
        10s);
  }

  // Clicks the tray row labelled `label` over the bus, as a desktop's tray does.
  void click_tray_row(const std::string& label) {
    auto rows = menus_test::read_exported_menu(tray_path());
    ASSERT_TRUE(rows);
    auto row = std::ranges::find(*rows, label, &menus_test::ExportedRow::label);
    ASSERT_NE(row, rows->end()) << label;
    ASSERT_TRUE(menus_test::click_exported_row(tray_path(), row->id));
  }

  fs::path folder_;
  std::vector<pid_t> extra_pids_;
  bool started_ = false;
};

}  // namespace bridge_test
