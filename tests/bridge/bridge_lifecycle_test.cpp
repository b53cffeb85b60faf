// The Bridge as the shell's child, with real processes: the stand-in Bridge beside this
// binary, looked at in /proc, and the tray menu read and clicked over the session bus.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/wait.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>

#include "bridge_fixture.h"
#include "notification_recorder.h"

namespace bridge_test {
namespace {

using bridge::BridgeState;
using Kind = bridge::BridgeState::Kind;

TEST_F(BridgeTest, ChildRunsDetachedWithOnlyItsLogAndTheHostMark) {
  // A descriptor a library might leave without close-on-exec must not reach the child.
  int leaked = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 3);
  // Without a GPU the shell sets these for itself and its engine; here none is set before it starts.
  const bool user_set_rendering = std::getenv("GDK_GL") || std::getenv("WEBKIT_DISABLE_COMPOSITING_MODE");
  start_shell();
  pid_t pid = wait_for_child();
  ::close(leaked);
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(shell::testing::pump_until([&] { return read_text(folder_ / "bridge-status.json").find(std::to_string(pid)) != std::string::npos; }));

  EXPECT_EQ(stat_field(pid, 6), pid) << "a session of its own";
  EXPECT_EQ(stat_field(pid, 7), 0) << "no controlling terminal";
  auto fds_of = [](pid_t owner) {
    std::vector<std::string> fds;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(owner) + "/fd")) {
      fds.push_back(entry.path().filename().string() + " " + fs::read_symlink(entry.path()).string());
    }
    std::ranges::sort(fds);
    return fds;
  };
  // Its output goes through one pipe to its keeper (its parent), which writes the log.
  auto fds = fds_of(pid);
  ASSERT_EQ(fds.size(), 3u) << ::testing::PrintToString(fds);
  EXPECT_EQ(fds[0], "0 /dev/null");
  ASSERT_TRUE(fds[1].starts_with("1 pipe:[")) << fds[1];
  std::string pipe = fds[1].substr(2);
  EXPECT_EQ(fds[2], "2 " + pipe);
  auto keeper = fw::proc::probe_process(pid)->parent;
  EXPECT_EQ(fw::proc::probe_process(keeper)->image_name, shell::kKeeperName);
  auto keeper_fds = fds_of(keeper);
  EXPECT_TRUE(std::ranges::any_of(keeper_fds, [&](const std::string& fd) { return fd.ends_with(" " + pipe); }));
  const std::string log = (folder_ / "bridge-app.log").string();
  std::string environ = read_text("/proc/" + std::to_string(pid) + "/environ");
  EXPECT_NE(environ.find(std::string("\0BRANNOWICK_BRIDGE_HOST=Brannowick\0", 35)), std::string::npos);
  // The Bridge runs with the environment it would have without the shell.
  if (!user_set_rendering) {
    for (const std::string name : {"GDK_GL=", "WEBKIT_DISABLE_COMPOSITING_MODE="}) {
      EXPECT_FALSE(environ.starts_with(name) || environ.find('\0' + name) != std::string::npos) << name;
    }
  }
  EXPECT_EQ(read_text("/proc/" + std::to_string(pid) + "/cmdline"),
            std::string(fw::proc::executable_dir().value_or("") / "brannowick-bridge") +
                std::string("\0start\0", 7));
  EXPECT_NE(read_text(folder_ / "bridge-status.json").find(R"("host": "Brannowick")"), std::string::npos);
  EXPECT_TRUE(shell::testing::pump_until([&] { return read_text(log).find("Bridge started") != std::string::npos; }));

  EXPECT_TRUE(tray_shows("Robo can use this PC · Files and terminal (disabled)"));
  EXPECT_TRUE(tray_shows("Pause Robot on This PC"));
  // The rows follow an edit of the configuration at the next rebuild, without a state change.
  write_config("full");
  shell::rebuild_tray_menu(handle());
  EXPECT_TRUE(tray_shows("Robo can use this PC · Full control (disabled)"));
  EXPECT_EQ(running_bridges_below_us(), std::vector<pid_t>{pid});
}

struct EarlyCrash {
  const char* name;
  std::vector<std::pair<const char*, const char*>> env;
  std::string notice;
  std::string row;  // the notice as the tray shows it
};
void PrintTo(const EarlyCrash& c, std::ostream* os) { *os << c.name; }

class BridgeEarlyCrashTest : public BridgeTest, public ::testing::WithParamInterface<EarlyCrash> {};

// A crash before the run counts as healthy is not restarted; its log's last line is shown.
TEST_P(BridgeEarlyCrashTest, ShowsTheLogsLastLineAndDoesNotRestart) {
  // The run is timed on the runtime's clock, which stands still here: however slowly the
  // machine runs the stand-in, this run lasts no time at all, far less than a healthy one.
  fw::rt::testing::use_adjustable_clock();
  setenv("STANDIN_BRIDGE_CRASH_AFTER", "0.3", 1);
  for (const auto& [name, value] : GetParam().env) setenv(name, value, 1);
  start_shell();
  ASSERT_TRUE(wait_for_state(bridge::message_state(GetParam().notice)));
  EXPECT_FALSE(control().child_pid);
  if (std::getenv("STANDIN_BRIDGE_LOG_BYTES")) {
    EXPECT_GT(fs::file_size(folder_ / "bridge-app.log"), 1024u * 1024u);
  }
  EXPECT_TRUE(tray_shows(GetParam().row + " (disabled)"));
  EXPECT_TRUE(tray_shows("Start Robot Again"));
  // Well past the restart delay, once all that was due has run: still one start, nothing running.
  ASSERT_TRUE(run_everything_due_within(kRestartDelay + 1s));
  EXPECT_EQ(control().spawn_generation, 1u);
  EXPECT_EQ(control().bridge_state, bridge::message_state(GetParam().notice));
  EXPECT_TRUE(running_bridges_below_us().empty());
}

INSTANTIATE_TEST_SUITE_P(
    LogTails, BridgeEarlyCrashTest,
    ::testing::Values(
        EarlyCrash{"stamped", {}, "fatal: lost the connection", "fatal: lost the connection"},
        EarlyCrash{"plain", {{"STANDIN_BRIDGE_LAST_LINE", "no stamp: disk full"}}, "no stamp: disk full",
                   "no stamp: disk full"},
        EarlyCrash{"huge", {{"STANDIN_BRIDGE_LOG_BYTES", "1572864"}}, "fatal: lost the connection",
                   "fatal: lost the connection"},
        EarlyCrash{"binary", {{"STANDIN_BRIDGE_BINARY_TAIL", "1"}}, "The Bridge stopped", "The Bridge stopped"},
        EarlyCrash{"long",
                   {{"STANDIN_BRIDGE_LAST_LINE", "[t] a notice far longer than the sixty characters a menu row may show"}},
                   "a notice far longer than the sixty characters a menu row may show",
                   "a notice far longer than the sixty characters a menu row ma…"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BridgeTest, CrashAfterAHealthyRunRestartsUnderTheNextGeneration) {
  fw::rt::testing::use_adjustable_clock();
  setenv("STANDIN_BRIDGE_GRANDCHILDREN", "1", 1);
  start_shell();
  pid_t first = wait_for_child();
  ASSERT_TRUE(shell::testing::pump_until([&] { return tree_pids().size() == 3; }));
  auto first_tree = tree_pids();
  ASSERT_EQ(first_tree.front(), first);
  // The Bridge has run as long as a healthy run lasts, on the clock the shell times it by; then it crashes.
  fw::rt::testing::advance_clock(kHealthyRun);
  ASSERT_EQ(::kill(first, SIGSEGV), 0);
  ASSERT_TRUE(wait_for_state(bridge::message_state("Restarting the Bridge…")));
  // What the crashed Bridge left running went with it, before any restart.
  for (pid_t pid : first_tree) EXPECT_FALSE(running(pid)) << pid;
  // The restart waits its delay: set from the crash on, and not taken a moment before it ends.
  const auto restart_at = fw::rt::testing::now() + kRestartDelay;
  ASSERT_TRUE(shell::testing::pump_until([&] { return fw::rt::testing::sleep_set_until(restart_at); }))
      << "no restart was set";
  ASSERT_TRUE(run_everything_due_within(kRestartDelay - 1ms));
  EXPECT_EQ(control().spawn_generation, 1u) << "restarted before the delay ended";
  EXPECT_FALSE(control().child_pid);
  fw::rt::testing::advance_clock(1ms);
  std::optional<pid_t> second;
  ASSERT_TRUE(shell::testing::pump_until([&] { return (second = child()) && *second != first && running(*second); }));
  EXPECT_EQ(control().spawn_generation, 2u);
  EXPECT_EQ(control().bridge_state, bridge::state_of(Kind::Running));
  ASSERT_TRUE(shell::testing::pump_until([&] {
    auto tree = tree_pids();
    return tree.size() == 3 && tree.front() == *second;
  }));
  auto second_tree = tree_pids();
  auto below = running_bridges_below_us();
  std::ranges::sort(second_tree);
  std::ranges::sort(below);
  EXPECT_EQ(below, second_tree);
}

TEST_F(BridgeTest, CleanExitWithoutConfigurationIsNotConnected) {
  setenv("STANDIN_BRIDGE_EXIT_AFTER", "0.3", 1);
  start_shell();
  pid_t pid = wait_for_child();
  fs::remove(folder_ / "bridge.json");
  ASSERT_TRUE(wait_for_state(bridge::state_of(Kind::NotConnected)));
  EXPECT_TRUE(gone(pid));
  EXPECT_TRUE(tray_shows("Let Your Robot Use This PC…"));
}

// A clean exit is never restarted; a live Bridge that no shell started, named by the status
// file by then, is reported instead.
TEST_F(BridgeTest, CleanExitStopsOrReportsTheBridgeNowRecorded) {
  fw::rt::testing::use_adjustable_clock();
  for (bool foreign : {false, true}) {
    SCOPED_TRACE(foreign ? "foreign Bridge recorded" : "own child recorded");
    // The foreign one: a Bridge started in a terminal (no host mark), running on its own.
    std::optional<pid_t> sleeper;
    if (foreign) {
      auto exe = shell::find_bridge_executable();
      ASSERT_TRUE(exe);
      auto spawned = fw::proc::spawn(
          {.program = *exe, .args = {"start"}, .env = {{"BRANNOWICK_BRIDGE_HOST", ""}, {"STANDIN_BRIDGE_EXIT_AFTER", ""}}});
      ASSERT_TRUE(spawned);
      sleeper = *spawned;
      extra_pids_.push_back(*sleeper);  // ended by the fixture should the test stop early
      ASSERT_TRUE(shell::testing::pump_until(
          [&] { return read_text(folder_ / "bridge-status.json").find(std::to_string(*sleeper)) != std::string::npos; }));
      fs::remove(folder_ / "bridge-status.json");  // named again only once ours has started
    }
    setenv("STANDIN_BRIDGE_EXIT_AFTER", "1", 1);
    if (!started_) {
      start_shell();
    } else {
      shell::resume_bridge(handle());
    }
    pid_t pid = wait_for_child();
    ASSERT_TRUE(shell::testing::pump_until(
        [&] { return read_text(folder_ / "bridge-status.json").find(std::to_string(pid)) != std::string::npos; }));
    if (sleeper) std::ofstream(folder_ / "bridge-status.json") << R"({"pid":)" << *sleeper << R"(,"service":true})";
    auto expected = foreign ? bridge::external_state(true) : bridge::message_state("The Bridge stopped");
    ASSERT_TRUE(wait_for_state(expected));
    // Well past the restart delay, once all that was due has run.
    ASSERT_TRUE(run_everything_due_within(kRestartDelay + 1s));
    EXPECT_EQ(control().bridge_state, expected);
    EXPECT_TRUE(bridges_of_folder(folder_).empty());
    if (sleeper) {
      EXPECT_TRUE(tray_shows("Robo runs in the background Bridge (disabled)"));
      ::kill(*sleeper, SIGKILL);
      (void)fw::proc::wait_for_exit(*sleeper);
    }
  }
  EXPECT_EQ(control().spawn_generation, 2u);
}

TEST_F(BridgeTest, PauseEndsTheWholeTreeAndResumeStartsItAgain) {
  setenv("STANDIN_BRIDGE_GRANDCHILDREN", "1", 1);
  start_shell();
  pid_t bridge_pid = wait_for_child();
  ASSERT_TRUE(shell::testing::pump_until([&] { return tree_pids().size() == 3; }));
  auto tree = tree_pids();
  ASSERT_EQ(tree.front(), bridge_pid);
  for (pid_t pid : tree) ASSERT_TRUE(running(pid)) << pid;
  // The descendants left the Bridge's process group, one of them its session as well.
  EXPECT_NE(stat_field(tree[1], 5), stat_field(bridge_pid, 5));
  EXPECT_NE(stat_field(tree[2], 6), stat_field(bridge_pid, 6));

  ASSERT_TRUE(tray_shows("Pause Robot on This PC"));
  click_tray_row("Pause Robot on This PC");
  // No survivor and no zombie: every member is reaped and gone from /proc.
  EXPECT_TRUE(shell::testing::pump_until([&] { return std::ranges::all_of(tree, gone); }, 10s));
  EXPECT_EQ(read_text(folder_ / "desktop-paused"), kPausedText);
  ASSERT_TRUE(shell::testing::pump_until([&] { return !control().child_pid; }));
  EXPECT_EQ(control().bridge_state, bridge::state_of(Kind::Paused));
  EXPECT_TRUE(tray_shows("Robo is paused on this PC (disabled)"));

  click_tray_row("Resume Robot");
  pid_t again = wait_for_child();
  EXPECT_NE(again, bridge_pid);
  EXPECT_FALSE(fs::exists(folder_ / "desktop-paused"));
  EXPECT_EQ(control().spawn_generation, 2u);
  EXPECT_TRUE(tray_shows("Pause Robot on This PC"));
}

struct SpoiledMarker {
  const char* name;
  // Makes the marker impossible to write; false when this machine cannot.
  bool (*spoil)(const fs::path& folder);
};
void PrintTo(const SpoiledMarker& c, std::ostream* os) { *os << c.name; }

class BridgePauseNotKeptTest : public BridgeTest, public ::testing::WithParamInterface<SpoiledMarker> {
 protected:
  void TearDown() override {
    ::umount2(folder_.c_str(), MNT_DETACH);  // the read-only view, where there is one
    BridgeTest::TearDown();
  }
};

// A pause whose marker cannot be stored still ends the Bridge's tree, says so in the menu and
// in one notice (the next start of the shell would not know of it), and keeps the Bridge
// stopped for the rest of the run.
TEST_P(BridgePauseNotKeptTest, SaysSoAndKeepsTheBridgeStoppedForTheRun) {
  notify_test::NotificationRecorder notices;  // before anything opens the session bus
  ASSERT_TRUE(notices.ok()) << notices.error();
  setenv("STANDIN_BRIDGE_GRANDCHILDREN", "1", 1);
  start_shell();
  pid_t bridge_pid = wait_for_child();
  ASSERT_TRUE(shell::testing::pump_until([&] { return tree_pids().size() == 3; }));
  auto tree = tree_pids();
  ASSERT_EQ(tree.front(), bridge_pid);
  if (!GetParam().spoil(folder_)) GTEST_SKIP() << "this machine cannot make " << GetParam().name;

  ASSERT_TRUE(tray_shows("Pause Robot on This PC"));
  click_tray_row("Pause Robot on This PC");
  EXPECT_TRUE(shell::testing::pump_until([&] { return std::ranges::all_of(tree, gone); }, 10s));
  EXPECT_TRUE(tray_shows("Paused only until Brannowick quits (disabled)"));
  EXPECT_TRUE(tray_shows("Start Robot Again"));
  ASSERT_TRUE(shell::testing::pump_until([&] { return !notices.received().empty(); }));
  auto shown = notices.received();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].summary, "Brannowick cannot keep your robot paused");
  EXPECT_NE(shown[0].body.find((folder_ / "desktop-paused").string()), std::string::npos) << shown[0].body;
  EXPECT_FALSE(fs::is_regular_file(folder_ / "desktop-paused"));

  // A later start of this run (the end of pairing makes one) leaves the Bridge stopped.
  shell::set_bridge_state(handle(), BridgeState{});
  shell::start_bridge(handle());
  ASSERT_TRUE(wait_for_state(bridge::message_state("Paused only until Brannowick quits")));
  EXPECT_EQ(control().spawn_generation, 1u);
  EXPECT_TRUE(running_bridges_below_us().empty());
  EXPECT_EQ(notices.received().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Markers, BridgePauseNotKeptTest,
    ::testing::Values(SpoiledMarker{"dangling_link",
                                    [](const fs::path& folder) {
                                      fs::create_symlink(folder / "moved-away", folder / "desktop-paused");
                                      return true;
                                    }},
                      // As root no mode keeps a folder from being written: a read-only view of it
                      // does, laid over the folder while the Bridge keeps its log open below.
                      SpoiledMarker{"read_only_folder",
                                    [](const fs::path& folder) {
                                      if (::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0) {
                                        return false;
                                      }
                                      return ::mount(nullptr, folder.c_str(), nullptr,
                                                     MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
                                    }}),
    [](const auto& info) { return std::string(info.param.name); });

// A marker that cannot be removed would keep the Bridge paused for ever: a resume says so
// instead, and leaves what is there alone.
TEST_F(BridgeTest, ResumeThatCannotRemoveTheMarkerSaysSo) {
  notify_test::NotificationRecorder notices;
  ASSERT_TRUE(notices.ok()) << notices.error();
  fs::create_directories(folder_ / "desktop-paused");
  std::ofstream(folder_ / "desktop-paused" / "notes.txt") << "not the shell's";
  start_shell();
  ASSERT_TRUE(wait_for_state(bridge::state_of(Kind::Paused)));
  ASSERT_TRUE(tray_shows("Resume Robot"));
  click_tray_row("Resume Robot");
  EXPECT_TRUE(tray_shows("Could not resume: the pause marker stays (disabled)"));
  ASSERT_TRUE(shell::testing::pump_until([&] { return !notices.received().empty(); }));
  auto shown = notices.received();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].summary, "Brannowick cannot resume your robot");
  EXPECT_NE(shown[0].body.find("desktop-paused"), std::string::npos) << shown[0].body;
  EXPECT_EQ(read_text(folder_ / "desktop-paused" / "notes.txt"), "not the shell's");
  EXPECT_EQ(control().spawn_generation, 0u);
  EXPECT_TRUE(running_bridges_below_us().empty());
}

// A resumed start runs off the UI thread; until it settles, the tray keeps showing the last
// state. Here the start is held for certain: it waits for the paused Bridge's keeper, which the
// test holds stopped, to end its tree; the tray's periodic rebuild comes meanwhile. The shell's
// bound for the keeper's end runs on the runtime's clock, which stands still here.
TEST_F(BridgeTest, TheTrayKeepsTheBridgeRowsWhileAResumedStartRuns) {
  fw::rt::testing::use_adjustable_clock();
  start_shell();
  pid_t bridge_pid = wait_for_child();
  ASSERT_TRUE(tray_shows("Pause Robot on This PC"));
  const auto keeper = control().keeper_pid;
  ASSERT_TRUE(keeper);
  const pid_t held = static_cast<pid_t>(*keeper);
  ASSERT_EQ(::kill(held, SIGSTOP), 0);
  struct Release {
    pid_t pid;
    ~Release() { ::kill(pid, SIGCONT); }
  } release{held};

  click_tray_row("Pause Robot on This PC");
  ASSERT_TRUE(tray_shows("Robo is paused on this PC (disabled)"));
  click_tray_row("Resume Robot");
  // The click was handled once the marker is gone; the start now waits for the old tree.
  ASSERT_TRUE(shell::testing::pump_until([&] { return !fs::exists(folder_ / "desktop-paused"); }));
  shell::tray_tick_on_main(handle());
  // The paused rows; on a machine so slow that the start's wait for the old tree ran out
  // (10 s) before the tray was read, the running ones. Never none.
  const auto rows = tray_rows();
  const bool paused_rows = std::ranges::find(rows, "Robo is paused on this PC (disabled)") != rows.end();
  const bool running_rows = std::ranges::find(rows, "Pause Robot on This PC") != rows.end();
  EXPECT_TRUE(paused_rows || running_rows) << ::testing::PrintToString(rows);

  ::kill(held, SIGCONT);
  ASSERT_TRUE(shell::testing::pump_until([&] { return child() && *child() != bridge_pid; }));
  EXPECT_TRUE(tray_shows("Pause Robot on This PC"));
  EXPECT_FALSE(running(bridge_pid));
  EXPECT_EQ(control().spawn_generation, 2u);
}

// The marker a pause left behind, met by the next shell's start.
TEST_F(BridgeTest, MarkerFromAnEarlierRunKeepsTheBridgeStopped) {
  fw::rt::testing::use_adjustable_clock();
  std::ofstream(folder_ / "desktop-paused") << kPausedText;
  start_shell();
  ASSERT_TRUE(wait_for_state(bridge::state_of(Kind::Paused)));
  EXPECT_TRUE(tray_shows("Resume Robot"));
  ASSERT_TRUE(run_everything_due_within(kRestartDelay + 1s));
  EXPECT_EQ(control().spawn_generation, 0u);
  EXPECT_TRUE(running_bridges_below_us().empty());
}

// Starts that meet (the delayed restart, the end of pairing, a resume) start one Bridge.
TEST_F(BridgeTest, StartsThatMeetStartOneBridge) {
  std::ofstream(folder_ / "desktop-paused") << kPausedText;
  start_shell();
  ASSERT_TRUE(wait_for_state(bridge::state_of(Kind::Paused)));
  fs::remove(folder_ / "desktop-paused");
  std::vector<std::thread> starters;
  for (int i = 0; i < 4; ++i) starters.emplace_back([app = handle()] { shell::start_bridge(app); });
  for (auto& starter : starters) starter.join();
  wait_for_child();
  // Each start has run to its end.
  ASSERT_TRUE(runtime_settled());
  EXPECT_EQ(control().spawn_generation, 1u);
  EXPECT_EQ(running_bridges_below_us().size(), 1u);
}

struct Leftover {
  const char* name;
  const char* host;  // what the earlier starter put into BRANNOWICK_BRIDGE_HOST
  bool ended;
};
void PrintTo(const Leftover& c, std::ostream* os) { *os << c.name; }

class BridgeLeftoverTest : public BridgeTest, public ::testing::WithParamInterface<Leftover> {};

// A Bridge already running when the shell starts, no child of this shell (its starter is
// gone, so it was adopted elsewhere).
TEST_P(BridgeLeftoverTest, StaleBridgeOfAShellIsEndedAForeignOneIsReported) {
  auto exe = shell::find_bridge_executable();
  ASSERT_TRUE(exe);
  auto starter = fw::proc::spawn({.program = "/usr/bin/setsid",
                                  .args = {"--fork", exe->string(), "start"},
                                  .env = {{"BRANNOWICK_BRIDGE_HOST", GetParam().host}}});
  ASSERT_TRUE(starter);
  ASSERT_TRUE(fw::proc::wait_for_exit(*starter));
  std::optional<bridge::BridgeStatusFile> status;
  ASSERT_TRUE(shell::testing::pump_until([&] { return (status = shell::read_bridge_status()) && running(status->pid); }));
  auto old = static_cast<pid_t>(status->pid);
  extra_pids_.push_back(old);
  EXPECT_NE(fw::proc::probe_process(old)->parent, ::getpid());

  start_shell();
  if (GetParam().ended) {
    EXPECT_TRUE(shell::testing::pump_until([&] { return gone(old); }));
    pid_t fresh = wait_for_child();
    EXPECT_NE(fresh, old);
    EXPECT_TRUE(tray_shows("Pause Robot on This PC"));
  } else {
    ASSERT_TRUE(wait_for_state(bridge::external_state(false)));
    EXPECT_TRUE(tray_shows("Robo runs in a terminal Bridge (disabled)"));
    EXPECT_TRUE(running(old));
    EXPECT_EQ(control().spawn_generation, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Hosts, BridgeLeftoverTest,
                         ::testing::Values(Leftover{"shell", "Brannowick", true}, Leftover{"terminal", "", false}),
                         [](const auto& info) { return std::string(info.param.name); });

struct QuietFolder {
  const char* name;
  std::function<fs::path(const fs::path&)> config_path;
};
void PrintTo(const QuietFolder& c, std::ostream* os) { *os << c.name; }

class BridgeQuietFolderTest : public BridgeTest, public ::testing::WithParamInterface<QuietFolder> {};

// A folder that is missing or cannot be a folder: not paired, and nothing said about it.
TEST_P(BridgeQuietFolderTest, FolderThatCannotBeReadIsSilent) {
  setenv("BRANNOWICK_BRIDGE_CONFIG", GetParam().config_path(folder_).c_str(), 1);
  ::testing::internal::CaptureStderr();
  start_shell();
  bool not_connected = wait_for_state(bridge::state_of(Kind::NotConnected));
  std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(not_connected);
  // GLib prefixes its own log lines with the program's name, which is this binary's
  // ("bridge_tests"); only what the shell itself wrote counts here.
  std::string ours;
  std::istringstream lines(said);
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("(bridge_tests:")) ours += line + "\n";
  }
  EXPECT_EQ(ours.find("ridge"), std::string::npos) << said;
  EXPECT_TRUE(tray_shows("Let Your Robot Use This PC…"));
  EXPECT_TRUE(running_bridges_below_us().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Folders, BridgeQuietFolderTest,
    ::testing::Values(QuietFolder{"missing", [](const fs::path& f) { return f / "no" / "such" / "bridge.json"; }},
                      QuietFolder{"file_in_its_place",
                                  [](const fs::path& f) {
                                    std::ofstream(f / "plain-file") << "x";
                                    return f / "plain-file" / "bridge.json";
                                  }},
                      QuietFolder{"fifo_as_config",
                                  [](const fs::path& f) {
                                    fs::remove(f / "bridge.json");
                                    ::mkfifo((f / "bridge.json").c_str(), 0600);
                                    return f / "bridge.json";
                                  }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace bridge_test
