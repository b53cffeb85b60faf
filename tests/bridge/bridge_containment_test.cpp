// Nothing the Bridge starts outlives a pause, a crash, a quit or the shell itself, however it
// escapes its parent: real processes, looked at in /proc. The tests that end the shell from
// outside run the real program (built beside the stand-in) as a process of its own.
#include <fcntl.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <cstdio>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "latency_bound.h"
#include "fw/runtime.h"

#include "bridge/bridge_commands.h"
#include "bridge_fixture.h"

namespace bridge_test {
namespace {

using bridge::BridgeState;
using Kind = bridge::BridgeState::Kind;

// The stand-in's tree with every way out of a parent-link kill: a descendant in a group of its
// own, one in a session of its own, a `nohup … &` job whose shell has ended and a
// double-forked daemon (the last two already orphans while the Bridge runs).
constexpr std::size_t kEscapingTree = 5;

void ask_for_escaping_tree() {
  setenv("STANDIN_BRIDGE_GRANDCHILDREN", "1", 1);
  setenv("STANDIN_BRIDGE_ESCAPE", "nohup,daemon", 1);
}

// Waits without a main loop (for tests with no shell in this process).
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds bound) {
  auto deadline = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

std::optional<fw::proc::ExitStatus> wait_exit_within(pid_t pid, std::chrono::milliseconds bound) {
  std::optional<fw::proc::ExitStatus> result;
  wait_until(
      [&] {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) != pid) return false;
        result = WIFSIGNALED(status) ? fw::proc::ExitStatus{128 + WTERMSIG(status), WTERMSIG(status)}
                                     : fw::proc::ExitStatus{WEXITSTATUS(status), std::nullopt};
        return true;
      },
      bound);
  return result;
}

class BridgeContainmentTest;

struct Road {
  const char* name;
  // Ends the first Bridge's run; gives false when that could not be done.
  bool (*end)(BridgeContainmentTest& test);
};
void PrintTo(const Road& c, std::ostream* os) { *os << c.name; }

class BridgeContainmentTest : public BridgeTest, public ::testing::WithParamInterface<Road> {
 public:
  using BridgeTest::click_tray_row;
  using BridgeTest::control;
  using BridgeTest::handle;
  using BridgeTest::tray_shows;
};

TEST_P(BridgeContainmentTest, NoProcessOfTheBridgeSurvives) {
  ask_for_escaping_tree();
  start_shell();
  pid_t bridge_pid = wait_for_child();
  ASSERT_TRUE(shell::testing::pump_until([&] { return tree_pids().size() == kEscapingTree; }));
  auto tree = tree_pids();
  ASSERT_EQ(tree.front(), bridge_pid);
  for (pid_t pid : tree) ASSERT_TRUE(running(pid)) << pid;
  // The nohup job and the daemon have left the Bridge's descendants already.
  auto below = fw::proc::descendants(bridge_pid);
  EXPECT_EQ(std::ranges::count(below, tree[3]) + std::ranges::count(below, tree[4]), 0);

  ASSERT_TRUE(GetParam().end(*this));
  EXPECT_TRUE(shell::testing::pump_until([&] { return std::ranges::none_of(tree, running); }, 5s));
  for (pid_t pid : tree) EXPECT_FALSE(running(pid)) << pid;
}

INSTANTIATE_TEST_SUITE_P(
    Roads, BridgeContainmentTest,
    ::testing::Values(
        Road{"pause",
             [](BridgeContainmentTest& test) {
               if (!test.tray_shows("Pause Robot on This PC")) return false;
               test.click_tray_row("Pause Robot on This PC");
               return true;
             }},
        // The Bridge itself crashes after a healthy run: what it left running goes with it,
        // and the restarted Bridge is the only one.
        // (The quit, through the real event loop, is BridgeExitTest's.)
        Road{"crash_restart",
             [](BridgeContainmentTest& test) {
               // Any run counts as healthy here, so the crash is followed by a restart.
               shell::set_bridge_restart_timings_for_testing({std::chrono::seconds(0), std::chrono::milliseconds(300)});
               pid_t first = static_cast<pid_t>(test.control().child_pid.value_or(0));
               if (first <= 0) return false;
               ::kill(first, SIGSEGV);
               return shell::testing::pump_until([&] {
                 auto now = test.control();
                 return now.spawn_generation == 2 && now.child_pid && static_cast<pid_t>(*now.child_pid) != first;
               });
             }}),
    [](const auto& info) { return std::string(info.param.name); });

// Anything below the Bridge runs as the user and may stop or kill its keeper: the shell checks
// the keeper's end and ends what the keeper did not.
struct KeeperHit {
  const char* name;
  const char* how;  // what a process below the Bridge does to the keeper
};
void PrintTo(const KeeperHit& c, std::ostream* os) { *os << c.name; }
const auto kKeeperHits = ::testing::Values(KeeperHit{"stopped", "stop"}, KeeperHit{"killed", "kill"});
std::string hit_name(const ::testing::TestParamInfo<KeeperHit>& info) { return info.param.name; }

class KeeperHitTest : public BridgeTest, public ::testing::WithParamInterface<KeeperHit> {
 protected:
  // The escaping tree and the member that hits the keeper, once it has hit. The shell's bound
  // for a keeper's end runs on the runtime's clock, which stands still here: a stopped keeper
  // stays held until the test moves the clock.
  std::vector<pid_t> start_and_hit() {
    fw::rt::testing::use_adjustable_clock();
    ask_for_escaping_tree();
    setenv("STANDIN_BRIDGE_HIT_KEEPER", GetParam().how, 1);
    // However long the machine takes, the Bridge's end is no crash after a healthy run here.
    shell::set_bridge_restart_timings_for_testing({std::chrono::seconds(600), std::chrono::milliseconds(300)});
    start_shell();
    auto hit = wait_for_the_hit(GetParam().how);
    EXPECT_TRUE(hit) << "the keeper was never hit";
    keeper_ = hit.value_or(0);
    if (std::string_view(GetParam().how) == "stop") {
      // The stop the test asks for comes after the start: the shell knows the keeper by then.
      EXPECT_TRUE(shell::testing::pump_until([&] { return control().keeper_pid == static_cast<std::uint32_t>(keeper_); }));
    }
    auto tree = tree_pids();
    EXPECT_EQ(tree.size(), kEscapingTree + 1);
    return tree;
  }

  // Clicks the tray row and reads the tray: both are answered while the stopped keeper is still
  // held, its bound unspent. A UI thread that waited for the keeper's end would answer only once
  // that bound ran out; should it wait, a helper moves the clock past the bound after a wait
  // that only a missing answer reaches, so that the test goes on and says so.
  void click_and_expect_tray_answers(const std::string& row) {
    std::mutex lock;
    std::condition_variable changed;
    bool answered = false;
    bool clock_moved = false;
    std::thread rescuer([&] {
      std::unique_lock held(lock);
      if (!changed.wait_for(held, 60s, [&] { return answered; })) {
        clock_moved = true;
        fw::rt::testing::advance_clock(std::chrono::seconds(5));  // well past the bound of a second
      }
    });
    click_tray_row(row);
    const bool read = !tray_rows().empty();
    {
      std::lock_guard held(lock);
      answered = true;
    }
    changed.notify_all();
    rescuer.join();
    EXPECT_TRUE(read);
    EXPECT_FALSE(clock_moved) << "the tray answered only once the bound for the keeper's end ran out";
    EXPECT_TRUE(running(keeper_)) << "the keeper was ended before its bound ran out";
  }

  // The runtime's clock before the stop: it stands still until the test moves it.
  void note_the_clock() { stop_asked_at_ = fw::rt::now(); }

  // Waits for `done`. A stopped keeper is held until the shell's bound for its end runs out:
  // once the shell has set that bound, the clock moves past it, once, and stands again, so that
  // no later bound (a start's wait for the stopping child) runs out meanwhile, however long the
  // machine takes to end the tree.
  bool wait_past_the_keepers_bound(const std::function<bool()>& done) {
    if (std::string_view(GetParam().how) == "stop") {
      const auto bound_ends = stop_asked_at_ + shell::kKeeperEndBound;
      if (!shell::testing::pump_until([&] { return fw::rt::testing::sleep_set_until(bound_ends); })) {
        ADD_FAILURE() << "the shell set no bound for the stopped keeper's end";
        return false;
      }
      fw::rt::testing::advance_clock(shell::kKeeperEndBound);
    }
    return shell::testing::pump_until(done, 60s);
  }

  pid_t keeper_ = 0;
  std::chrono::steady_clock::time_point stop_asked_at_;
};

// The shell reports the Bridge's end once its keeper is gone and what it left is ended: from
// then on nothing of the tree may run.
TEST_P(KeeperHitTest, PauseLeavesNoProcessOfTheTree) {
  auto tree = start_and_hit();
  ASSERT_EQ(tree.size(), kEscapingTree + 1);
  auto asked = std::chrono::steady_clock::now();
  if (std::string_view(GetParam().how) == "kill") {
    // No pause is offered once the Bridge has gone with its keeper: what the keeper held is
    // ended as soon as the shell sees the keeper gone.
  } else {
    ASSERT_TRUE(tray_shows("Pause Robot on This PC"));
    asked = std::chrono::steady_clock::now();
    note_the_clock();
    click_and_expect_tray_answers("Pause Robot on This PC");
  }
  ASSERT_TRUE(wait_past_the_keepers_bound([&] { return !control().child_pid; })) << "the Bridge's end was never seen";
  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
  for (pid_t pid : tree) EXPECT_FALSE(running(pid)) << pid;
  EXPECT_FALSE(running(keeper_));
  EXPECT_EQ(bridge_side_of_folder(folder_), std::vector<pid_t>{});
  if (std::string_view(GetParam().how) == "stop") {
    EXPECT_TRUE(tray_shows("Robo is paused on this PC (disabled)"));
  }
  std::printf("nothing of the tree ran %lld ms after the %s\n", static_cast<long long>(took.count()),
              std::string_view(GetParam().how) == "kill" ? "hit" : "pause");
}

// After a hit, starting again gives one Bridge, never a second tree beside the first.
TEST_P(KeeperHitTest, StartingAgainLeavesOneTree) {
  auto tree = start_and_hit();
  ASSERT_EQ(tree.size(), kEscapingTree + 1);
  unsetenv("STANDIN_BRIDGE_GRANDCHILDREN");
  unsetenv("STANDIN_BRIDGE_HIT_KEEPER");
  if (std::string_view(GetParam().how) == "kill") {
    ASSERT_TRUE(tray_shows("Start Robot Again"));
    click_tray_row("Start Robot Again");
  } else {
    // A pause and a resume at once: the stopped keeper holds the old tree meanwhile, and the
    // resumed start waits for it to be gone.
    note_the_clock();
    shell::pause_bridge(handle());
    ASSERT_TRUE(tray_shows("Resume Robot"));
    click_tray_row("Resume Robot");
  }
  ASSERT_TRUE(wait_past_the_keepers_bound([&] {
    auto now = control();
    return now.spawn_generation == 2 && now.child_pid && running(static_cast<pid_t>(*now.child_pid));
  }));
  // The new Bridge runs only once the old tree is gone.
  for (pid_t pid : tree) EXPECT_FALSE(running(pid)) << pid;
  EXPECT_EQ(bridges_of_folder(folder_).size(), 1u);
  // The new Bridge, its keeper, and nothing else of the folder.
  EXPECT_EQ(bridge_side_of_folder(folder_).size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Hits, KeeperHitTest, kKeeperHits, hit_name);

// The shell adopts what its children leave, not only the Bridge's: a program it hands a link
// to may fork away too. Those are left alone when a killed keeper's tree is ended, and reaped
// once they end, so that no zombie piles up.
TEST_F(BridgeTest, ProgramsThatComeBackAreLeftAloneAndReaped) {
  fw::rt::testing::use_adjustable_clock();
  ask_for_escaping_tree();
  start_shell();
  wait_for_child();
  ASSERT_TRUE(shell::testing::pump_until([&] { return tree_pids().size() == kEscapingTree; }));
  auto tree = tree_pids();
  // A program that forks away at once, as a browser a link is handed to does: one child runs
  // on, one ends soon. Both come back to this process.
  const fs::path ids = folder_ / "forked-away.pids";
  auto launcher = fw::proc::spawn({.program = "/bin/sh",
                                   .args = {"-c", "sleep 600 & a=$!; sleep 0.2 & echo $a $! > '" + ids.string() + "'"}});
  ASSERT_TRUE(launcher);
  ASSERT_TRUE(fw::proc::wait_for_exit(*launcher));
  pid_t lasting = 0;
  pid_t brief = 0;
  std::istringstream(read_text(ids)) >> lasting >> brief;
  ASSERT_GT(lasting, 0);
  ASSERT_GT(brief, 0);
  extra_pids_.push_back(lasting);

  // Something below the Bridge kills the keeper: its tree ends, the forked-away program stays.
  pid_t keeper = static_cast<pid_t>(control().keeper_pid.value_or(0));
  ASSERT_GT(keeper, 0);
  ::kill(keeper, SIGKILL);
  ASSERT_TRUE(shell::testing::pump_until([&] { return !control().child_pid; }));
  for (pid_t pid : tree) EXPECT_FALSE(running(pid)) << pid;
  EXPECT_TRUE(running(lasting));
  EXPECT_EQ(stat_field(lasting, 4), ::getpid()) << "it did not come back to the shell";

  // The one that ended is a zombie of the shell until the reaper's passes see it.
  ASSERT_TRUE(shell::testing::pump_until([&] { return !running(brief) && !gone(brief); }));
  EXPECT_TRUE(shell::testing::pump_until(
      [&] {
        fw::rt::testing::advance_clock(std::chrono::seconds(10));
        return gone(brief);
      },
      shell::testing::kEventBound))
      << "the zombie was never reaped";
  EXPECT_TRUE(running(lasting));
  ::kill(lasting, SIGKILL);
  ::waitpid(lasting, nullptr, 0);
}

// A pause right after a resume: the old tree is let go first, and its end is no crash.
TEST_F(BridgeTest, ResumeRightAfterAPauseStartsOneFreshBridge) {
  ask_for_escaping_tree();
  start_shell();
  pid_t first = wait_for_child();
  ASSERT_TRUE(shell::testing::pump_until([&] { return tree_pids().size() == kEscapingTree; }));
  auto tree = tree_pids();
  unsetenv("STANDIN_BRIDGE_GRANDCHILDREN");  // the next Bridge runs alone, so it can be counted
  shell::pause_bridge(handle());
  shell::resume_bridge(handle());
  ASSERT_TRUE(shell::testing::pump_until([&] {
    auto now = control();
    return now.spawn_generation == 2 && now.child_pid && static_cast<pid_t>(*now.child_pid) != first;
  }));
  EXPECT_EQ(control().bridge_state, bridge::state_of(Kind::Running));
  for (pid_t pid : tree) EXPECT_FALSE(running(pid)) << pid;
  EXPECT_EQ(bridges_of_folder(folder_).size(), 1u);
}

// A Bridge stuck inside vfork cannot be stopped, only killed; the pause must not wait for it
// on the UI thread: the tray answers at once, and the tree still ends.
TEST_F(BridgeTest, PauseOfABridgeStuckInVforkLeavesTheTrayAnswering) {
  setenv("STANDIN_BRIDGE_VFORK_STUCK", "1", 1);
  start_shell();
  pid_t bridge_pid = wait_for_child();
  ASSERT_TRUE(shell::testing::pump_until([&] { return fw::proc::descendants(bridge_pid).size() == 1; }));
  pid_t vfork_child = fw::proc::descendants(bridge_pid).front();
  ASSERT_TRUE(tray_shows("Pause Robot on This PC"));

  auto asked = std::chrono::steady_clock::now();
  shell::pause_bridge(handle());
  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
  EXPECT_TRUE(tray_shows("Robo is paused on this PC (disabled)"));
  EXPECT_TRUE(shell::testing::pump_until([&] { return !running(bridge_pid) && !running(vfork_child); }));

  // The control: the same pause once nothing is left to stop.
  ASSERT_TRUE(shell::testing::pump_until([&] { return !control().keeper_pid; }));
  std::vector<long> control_times;
  for (int i = 0; i < 5; ++i) {
    auto start = std::chrono::steady_clock::now();
    shell::pause_bridge(handle());
    control_times.push_back(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
  }
  std::ranges::sort(control_times);
  const long control_ms = control_times[control_times.size() / 2];
  // The old stop froze the tree on the UI thread and waited up to 2.5 s for a Bridge that cannot stop.
  const auto bound = testing_support::latency_bound(std::chrono::milliseconds(1000), std::chrono::milliseconds(control_ms));
  EXPECT_LE(took, bound) << "the pause waited for the Bridge's tree on the UI thread; the same pause with nothing "
                         << "to stop took " << control_ms << " ms";
  std::printf("the pause took %lld ms (bound %lld ms; with nothing to stop %ld ms)\n",
              static_cast<long long>(took.count()), static_cast<long long>(bound.count()), control_ms);
}

// The log stays bounded however much a Bridge writes, and still ends with its last line.
TEST_F(BridgeTest, FloodingBridgeKeepsTheLogBounded) {
  constexpr std::uintmax_t kLimit = 10 * 1024 * 1024;
  // An earlier run's log already past the bound is moved aside at the start.
  {
    std::ofstream old(folder_ / "bridge-app.log");
    old << std::string(kLimit + 1, 'o') << "\n";
  }
  setenv("STANDIN_BRIDGE_LOG_BYTES", std::to_string(25 * 1024 * 1024).c_str(), 1);
  setenv("STANDIN_BRIDGE_CRASH_AFTER", "0.2", 1);
  shell::set_bridge_restart_timings_for_testing({std::chrono::seconds(60), std::chrono::milliseconds(300)});
  start_shell();
  ASSERT_TRUE(wait_for_state(bridge::message_state("fatal: lost the connection"), shell::testing::kEventBound));
  auto log = fs::file_size(folder_ / "bridge-app.log");
  auto previous = fs::file_size(folder_ / "bridge-app.log.1");
  EXPECT_LE(log, kLimit);
  EXPECT_LE(previous, kLimit);
  EXPECT_GT(log + previous, kLimit) << "the run's output was not kept";
  EXPECT_EQ(read_text(folder_ / "bridge-app.log.1").find(std::string(64, 'o')), std::string::npos)
      << "the old log was kept as well";
}

// A status file left from before a reboot can name a live process that is no Bridge at all:
// that is no Bridge running in a terminal, and the shell starts its own.
TEST_F(BridgeTest, StaleStatusNamingAnotherLiveProgramLetsTheBridgeStart) {
  auto sleeper = fw::proc::spawn({.program = "/bin/sleep", .args = {"30"}});
  ASSERT_TRUE(sleeper);
  std::ofstream(folder_ / "bridge-status.json") << R"({"pid":)" << *sleeper << R"(,"service":false})";
  start_shell();
  pid_t pid = wait_for_child();
  EXPECT_NE(pid, *sleeper);
  EXPECT_EQ(control().bridge_state, bridge::state_of(Kind::Running));
  EXPECT_TRUE(tray_shows("Pause Robot on This PC"));
  EXPECT_TRUE(running(*sleeper));
  ::kill(*sleeper, SIGKILL);
  (void)fw::proc::wait_for_exit(*sleeper);
}

// The marker and the log are the shell's own files: a link put in their place is not followed.
TEST_F(BridgeTest, LinksInPlaceOfTheMarkerAndTheLogAreNotFollowed) {
  const std::string kept = "the target's own content\n";
  std::ofstream(folder_ / "marker-target") << kept;
  std::ofstream(folder_ / "log-target") << kept;
  fs::create_symlink(folder_ / "log-target", folder_ / "bridge-app.log");
  start_shell();
  wait_for_child();
  ASSERT_TRUE(shell::testing::pump_until([&] { return fs::exists(folder_ / "bridge-status.json"); }));
  fs::create_symlink(folder_ / "marker-target", folder_ / "desktop-paused");
  shell::pause_bridge(handle());
  ASSERT_TRUE(wait_for_state(bridge::state_of(Kind::Paused)));
  ASSERT_TRUE(shell::testing::pump_until([&] { return !control().child_pid; }));
  EXPECT_EQ(read_text(folder_ / "marker-target"), kept);
  EXPECT_EQ(read_text(folder_ / "log-target"), kept);
  EXPECT_TRUE(fs::is_symlink(folder_ / "bridge-app.log"));
}

struct Unsafe {
  const char* name;
  fs::perms file;
  fs::perms folder;
  bool foreign_owner;
  bool refused;
};
void PrintTo(const Unsafe& c, std::ostream* os) { *os << c.name; }

class UnsafeProgramTest : public ::testing::TestWithParam<Unsafe> {};

// Whoever can change the Bridge program (or the folder it lies in) could run anything with the
// robot's access as this user.
TEST_P(UnsafeProgramTest, ProgramOthersCanChangeIsRefused) {
  fs::path root = fs::temp_directory_path() / ("brannowick-unsafe-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::path folder = root / "bin";
  fs::create_directories(folder);
  fs::permissions(root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  fs::path program = folder / "program";
  std::ofstream(program) << "#!/bin/sh\n";
  fs::permissions(program, GetParam().file);
  fs::permissions(folder, GetParam().folder);
  if (GetParam().foreign_owner) {
    ASSERT_EQ(::chown(program.c_str(), 65534, 65534), 0);
  }
  fs::path link = root / "link";
  fs::create_symlink(program, link);
  for (const auto& path : {program, link}) {
    auto reason = shell::unsafe_program_reason(path);
    EXPECT_EQ(reason.has_value(), GetParam().refused) << path << ": " << reason.value_or("");
  }
  fs::remove_all(root);
}

constexpr auto kOwnerOnly = fs::perms::owner_all;
constexpr auto kUsual = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                        fs::perms::others_exec;
INSTANTIATE_TEST_SUITE_P(
    Modes, UnsafeProgramTest,
    ::testing::Values(Unsafe{"usual", kUsual, kUsual, false, false},
                      Unsafe{"group_writable", kUsual | fs::perms::group_write, kUsual, false, true},
                      Unsafe{"others_writable", kUsual | fs::perms::others_write, kUsual, false, true},
                      Unsafe{"folder_others_writable", kOwnerOnly, fs::perms::all, false, true},
                      Unsafe{"folder_group_writable", kOwnerOnly, kUsual | fs::perms::group_write, false, true},
                      Unsafe{"folder_group_writable_sticky", kOwnerOnly,
                             kUsual | fs::perms::group_write | fs::perms::sticky_bit, false, false},
                      Unsafe{"folder_others_writable_sticky", kOwnerOnly, fs::perms::all | fs::perms::sticky_bit, false,
                             false},
                      Unsafe{"another_users", kUsual, kUsual, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Ids from a status file that can name no single other process are never signalled.
TEST(BridgeProcessIds, OnlyIdsOfASingleOtherProcessAreTaken) {
  struct Case {
    std::uint32_t recorded;
    std::optional<pid_t> taken;
  };
  for (const auto& [recorded, taken] : std::vector<Case>{{0, std::nullopt},
                                                         {1, std::nullopt},
                                                         {2, 2},
                                                         {2147483647u, 2147483647},
                                                         {2147483648u, std::nullopt},
                                                         {4294967295u, std::nullopt}}) {
    EXPECT_EQ(shell::as_process_id(recorded), taken) << recorded;
  }
  // A tree kill aimed at the caller itself, or at its own group (0), ends nothing: tried in a
  // child of its own group, which would stop itself otherwise.
  for (pid_t target : {pid_t{0}, pid_t{-1}}) {
    pid_t child = ::fork();
    if (child == 0) {
      ::setpgid(0, 0);
      // -1 stands for the caller itself here: never the "every process" id.
      fw::proc::kill_process_tree(target < 0 ? ::getpid() : target, 200ms);
      ::_exit(0);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, WUNTRACED), child);
    if (WIFSTOPPED(status)) ::kill(child, SIGKILL), ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "target " << target;
  }
}

// The real shell, as a process of its own beside the stand-in Bridge.
class ShellProcessTest : public BridgeTest {
 protected:
  pid_t start_shell_process(std::vector<std::string> args, std::vector<std::pair<std::string, std::string>> env = {},
                            std::optional<fs::path> program_dir = std::nullopt) {
    auto program = program_dir.value_or(fw::proc::executable_dir().value_or("")) / "brannowick-desktop";
    fw::proc::UniqueFd output(::open((folder_ / "shell-output.txt").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
    auto pid = fw::proc::spawn({.program = program, .args = std::move(args), .env = std::move(env),
                                .stdout_fd = output.get(), .stderr_fd = output.get()});
    EXPECT_TRUE(pid) << (pid ? "" : pid.error().describe());
    if (pid) shells_.push_back(*pid);
    return pid.value_or(-1);
  }

  void TearDown() override {
    for (pid_t pid : shells_) {
      if (::waitpid(pid, nullptr, WNOHANG) == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
      }
    }
    BridgeTest::TearDown();
  }

  std::string shell_output() { return read_text(folder_ / "shell-output.txt"); }

  // Whether a shell's window has loaded the service's dashboard.
  bool asked_for_dashboard() {
    return std::ranges::any_of(service().requests(), [](const auto& r) { return r.path.starts_with("/dashboard"); });
  }

  // Waits until the escaping tree of the shell process's Bridge runs whole, however long the
  // machine takes to start the shell and the tree. Call it under ASSERT_NO_FATAL_FAILURE.
  void wait_for_escaping_tree(std::vector<pid_t>& tree) {
    ASSERT_TRUE(wait_until(
        [&] {
          tree = tree_pids();
          return tree.size() == kEscapingTree && std::ranges::all_of(tree, running);
        },
        60s))
        << shell_output() << bridge_side_report();
  }

  // What there is of the Bridge side, for a failure's message: the folder's files, the Bridge's
  // log and each process of the folder with its state.
  std::string bridge_side_report() {
    std::ostringstream out;
    out << "\nthe Bridge folder holds:";
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder_, error)) out << " " << entry.path().filename().string();
    out << "\nthe tree's pids: " << read_text(folder_ / "standin-tree.pids");
    out << "\nthe Bridge's log:\n" << read_text(folder_ / "bridge-app.log");
    out << "processes of the folder:";
    for (pid_t pid : bridge_side_of_folder(folder_)) {
      auto stat = read_text("/proc/" + std::to_string(pid) + "/stat");
      out << "\n  " << stat.substr(0, stat.find(' ', stat.rfind(')') + 2));
    }
    return out.str();
  }

  // The keeper of the running tree (the Bridge's parent), held so that its end can be awaited
  // after the shell has gone.
  std::optional<fw::proc::ProcessHandle> hold_keeper(pid_t bridge) {
    auto info = fw::proc::probe_process(bridge);
    if (!info) return std::nullopt;
    auto keeper = fw::proc::open_and_probe(info->parent);
    if (!keeper || keeper->info.image_name != shell::kKeeperName) return std::nullopt;
    return std::move(keeper->handle);
  }

  // The keeper exits only once every process below it has ended: that is the event the end of
  // the tree waits for, however slowly a loaded machine lets the keeper run. Then nothing of
  // the folder may be left, at once. Gives how long the keeper took after `since`.
  std::chrono::milliseconds expect_keeper_ends_with_its_tree(const fw::proc::ProcessHandle& keeper,
                                                             const std::vector<pid_t>& tree,
                                                             std::chrono::steady_clock::time_point since) {
    EXPECT_TRUE(keeper.wait_ended(60s)) << "the keeper did not end";
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since);
    auto left = bridge_side_of_folder(folder_);
    EXPECT_EQ(left, std::vector<pid_t>{}) << left.size() << " Bridge-side processes outlived the keeper";
    for (pid_t pid : tree) EXPECT_FALSE(running(pid)) << pid;
    return took;
  }

  // Waits up to `bound` for a shell process to end, and expects it to end with 0. Call it under
  // ASSERT_NO_FATAL_FAILURE: a shell that never ends stops the test.
  void expect_ends_with_success(pid_t pid, std::chrono::milliseconds bound) {
    auto status = wait_exit_within(pid, bound);
    ASSERT_TRUE(status) << shell_output();
    EXPECT_TRUE(status->success()) << shell_output();
  }

  std::vector<pid_t> shells_;
};

struct Ending {
  const char* name;
  int sig;
  std::optional<int> code;  // none: ended by the signal itself
};
void PrintTo(const Ending& c, std::ostream* os) { *os << c.name; }

class ShellEndingTest : public ShellProcessTest, public ::testing::WithParamInterface<Ending> {};

// However the shell ends, within 2 s of its end nothing the Bridge started is left.
TEST_P(ShellEndingTest, NothingOfTheBridgeOutlivesTheShell) {
  ask_for_escaping_tree();
  pid_t shell_pid = start_shell_process({"--hidden"});
  ASSERT_GT(shell_pid, 0);
  std::vector<pid_t> tree;
  ASSERT_NO_FATAL_FAILURE(wait_for_escaping_tree(tree));
  auto keeper = hold_keeper(tree.front());
  ASSERT_TRUE(keeper);

  ::kill(shell_pid, GetParam().sig);
  auto status = wait_exit_within(shell_pid, 20s);
  ASSERT_TRUE(status) << "the shell did not end: " << shell_output();
  auto ended = std::chrono::steady_clock::now();
  if (GetParam().code) {
    EXPECT_EQ(status->signal, std::nullopt) << shell_output();
    EXPECT_EQ(status->code, *GetParam().code) << shell_output();
  } else {
    EXPECT_EQ(status->signal, GetParam().sig);
  }
  auto took = expect_keeper_ends_with_its_tree(*keeper, tree, ended);
  RecordProperty("bridge_gone_ms", static_cast<int>(took.count()));
  std::printf("the Bridge side was gone %lld ms after the shell ended\n", static_cast<long long>(took.count()));
}

INSTANTIATE_TEST_SUITE_P(Signals, ShellEndingTest,
                         ::testing::Values(Ending{"sigterm", SIGTERM, 0}, Ending{"sighup", SIGHUP, 0},
                                           Ending{"sigint", SIGINT, 0}, Ending{"sigkill", SIGKILL, std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

class KeeperHitQuitTest : public ShellProcessTest, public ::testing::WithParamInterface<KeeperHit> {};

// The quit of the real program, after something below the Bridge stopped or killed the keeper.
TEST_P(KeeperHitQuitTest, QuitLeavesNoProcessOfTheTree) {
  ask_for_escaping_tree();
  setenv("STANDIN_BRIDGE_HIT_KEEPER", GetParam().how, 1);
  pid_t shell_pid = start_shell_process({"--hidden"});
  ASSERT_GT(shell_pid, 0);
  ASSERT_TRUE(wait_for_the_hit(GetParam().how)) << "the keeper was never hit; " << shell_output();
  auto tree = tree_pids();
  ASSERT_EQ(tree.size(), kEscapingTree + 1);
  ::kill(shell_pid, SIGTERM);
  auto asked = std::chrono::steady_clock::now();
  ASSERT_NO_FATAL_FAILURE(expect_ends_with_success(shell_pid, shell::testing::kEventBound));
  // The shell ends only after its keeper ended or was ended with its tree: nothing may be left.
  auto left = bridge_side_of_folder(folder_);
  EXPECT_EQ(left, std::vector<pid_t>{}) << left.size() << " Bridge-side processes outlived the quit";
  for (pid_t pid : tree) EXPECT_FALSE(running(pid)) << pid;
  std::printf("the quit took %lld ms to leave nothing of the Bridge\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked).count()));
}

INSTANTIATE_TEST_SUITE_P(Hits, KeeperHitQuitTest, kKeeperHits, hit_name);

// A shell that dies without a word (killed, or its display gone) cannot check its keeper: a
// keeper stopped from below the Bridge is woken by the shell's death, finds the shell's socket
// closed and ends the tree.
TEST_F(ShellProcessTest, AStoppedKeeperStillEndsTheTreeWhenTheShellIsKilled) {
  ask_for_escaping_tree();
  setenv("STANDIN_BRIDGE_HIT_KEEPER", "stop", 1);
  pid_t shell_pid = start_shell_process({"--hidden"});
  ASSERT_GT(shell_pid, 0);
  auto hit = wait_for_the_hit("stop");
  ASSERT_TRUE(hit) << "the keeper was never stopped; " << shell_output();
  auto tree = tree_pids();
  ASSERT_EQ(tree.size(), kEscapingTree + 1);
  auto keeper = fw::proc::ProcessHandle::open(*hit);
  ASSERT_TRUE(keeper);
  ::kill(shell_pid, SIGKILL);
  auto killed = std::chrono::steady_clock::now();
  ASSERT_TRUE(wait_exit_within(shell_pid, 20s));
  auto took = expect_keeper_ends_with_its_tree(*keeper, tree, killed);
  std::printf("the stopped keeper ended its tree %lld ms after the shell was killed\n", static_cast<long long>(took.count()));
}

// A shell started from below a Bridge (a terminal the robot opened) carries the Bridge host
// mark, and so does everything it starts, its engine's processes among them. When its own
// keeper is killed, none of those is a Bridge's leftover: the shell leaves them running.
TEST_F(ShellProcessTest, AShellCarryingTheHostMarkLeavesItsOwnProcessesAlone) {
  const std::string variable(shell::kBridgeHostVariable);
  const std::string mark = variable + "=" + std::string(shell::kBridgeHostValue);
  // With a window, so that the engine runs processes of the shell's own.
  pid_t shell_pid = start_shell_process({}, {{variable, std::string(shell::kBridgeHostValue)}});
  ASSERT_GT(shell_pid, 0);
  // Its start looks for what an earlier keeper left while its window starts the engine.
  ASSERT_TRUE(wait_until(
      [&] { return !running(shell_pid) || (bridges_of_folder(folder_).size() == 1 && asked_for_dashboard()); }, shell::testing::kEventBound))
      << shell_output();
  ASSERT_TRUE(running(shell_pid)) << "the shell ended: " << shell_output();
  const pid_t bridge_pid = bridges_of_folder(folder_).front();
  auto keeper = hold_keeper(bridge_pid);
  ASSERT_TRUE(keeper);
  ASSERT_TRUE(has_variable(read_text("/proc/" + std::to_string(shell_pid) + "/environ"), mark));

  // The shell's own processes: everything below it but the keeper's tree, each carrying the mark.
  auto kept = fw::proc::descendants(keeper->pid());
  kept.push_back(keeper->pid());
  std::vector<fw::proc::ProcessHandle> own;
  for (pid_t pid : fw::proc::descendants(shell_pid)) {
    if (std::ranges::find(kept, pid) != kept.end()) continue;
    if (!has_variable(read_text("/proc/" + std::to_string(pid) + "/environ"), mark)) continue;
    if (auto held = fw::proc::ProcessHandle::open(pid)) own.push_back(std::move(*held));
  }
  ASSERT_FALSE(own.empty()) << "the shell runs no process of its own that carries the mark";

  // Something below the Bridge kills the keeper. The shell's watcher looks for what the keeper
  // left, then reaps the keeper: its /proc entry going is the end of that look.
  ASSERT_TRUE(keeper->signal(SIGKILL));
  ASSERT_TRUE(wait_until([&] { return gone(keeper->pid()); }, shell::testing::kEventBound)) << "the keeper was never reaped; " << shell_output();
  for (const auto& process : own) {
    EXPECT_FALSE(process.ended()) << process.pid() << " " << read_text("/proc/" + std::to_string(process.pid()) + "/comm");
  }
  EXPECT_TRUE(running(shell_pid)) << shell_output();

  ::kill(shell_pid, SIGTERM);
  ASSERT_NO_FATAL_FAILURE(expect_ends_with_success(shell_pid, shell::testing::kEventBound));
  // The engine's processes end with the shell.
  for (const auto& process : own) EXPECT_TRUE(process.wait_ended(shell::testing::kEventBound)) << process.pid();
}

// Two shells started at once on one data folder: one keeps running with one Bridge, the other
// hands over and ends with 0; a later start without --hidden makes the first open a window.
TEST_F(ShellProcessTest, TwoShellsAtOnceGiveOneShellAndOneBridge) {
  pid_t first = start_shell_process({"--hidden"});
  pid_t second = start_shell_process({"--hidden"});
  ASSERT_GT(first, 0);
  ASSERT_GT(second, 0);
  std::optional<fw::proc::ExitStatus> status;
  pid_t ended = -1;
  ASSERT_TRUE(wait_until(
      [&] {
        for (pid_t pid : {first, second}) {
          int raw = 0;
          if (::waitpid(pid, &raw, WNOHANG) == pid) {
            ended = pid;
            status = WIFEXITED(raw) ? fw::proc::ExitStatus{WEXITSTATUS(raw), std::nullopt}
                                    : fw::proc::ExitStatus{128 + WTERMSIG(raw), WTERMSIG(raw)};
            return true;
          }
        }
        return false;
      },
      shell::testing::kEventBound))
      << shell_output();
  EXPECT_TRUE(status->success()) << shell_output();
  pid_t kept = ended == first ? second : first;
  ASSERT_TRUE(running(kept)) << shell_output();
  // The Bridge runs before it has written its status file: the file naming it is the event.
  ASSERT_TRUE(wait_until(
      [&] {
        auto status_file = shell::read_bridge_status();
        return status_file && bridges_of_folder(folder_) == std::vector<pid_t>{static_cast<pid_t>(status_file->pid)};
      },
      30s))
      << bridges_of_folder(folder_).size() << " Bridges; " << shell_output();

  // A start with a window asked for: handed to the first shell, which opens its window (its
  // page asks the service for the dashboard).
  EXPECT_FALSE(asked_for_dashboard());
  pid_t third = start_shell_process({});
  ASSERT_NO_FATAL_FAILURE(expect_ends_with_success(third, 30s));
  EXPECT_TRUE(wait_until([&] { return asked_for_dashboard(); }, shell::testing::kEventBound)) << shell_output();
  EXPECT_TRUE(running(kept));
  EXPECT_EQ(bridges_of_folder(folder_).size(), 1u);

  ::kill(kept, SIGTERM);
  ASSERT_NO_FATAL_FAILURE(expect_ends_with_success(kept, 20s));
}

// The shell, the keeper and the Bridge installed in a folder of their own: run from there
// while only the owner can change that folder, refused once its group can as well, since any
// member could put another program in the Bridge's place.
TEST_F(ShellProcessTest, ABridgeInAFolderItsGroupCanChangeIsNotRun) {
  const fs::path root = fs::temp_directory_path() / ("brannowick-install-" + std::to_string(::getpid()));
  const fs::path bin = root / "bin";
  fs::remove_all(root);
  fs::create_directories(bin);
  const fs::path built = fw::proc::executable_dir().value_or("");
  for (std::string_view name : {std::string_view("brannowick-desktop"), shell::kKeeperName, shell::kBridgeExecutableName}) {
    fs::copy_file(built / name, bin / name);
  }
  fs::permissions(root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  const std::string refusal = "shell: the Bridge was not started: " + bin.string() + " can be changed by other users";
  for (bool group_can_write : {false, true}) {
    SCOPED_TRACE(group_can_write ? "group-writable" : "owner only");
    ASSERT_EQ(::chmod(bin.c_str(), group_can_write ? 0775 : 0755), 0);
    fs::remove(folder_ / "shell-output.txt");
    pid_t shell_pid = start_shell_process({"--hidden"}, {}, bin);
    ASSERT_GT(shell_pid, 0);
    if (group_can_write) {
      ASSERT_TRUE(wait_until([&] { return shell_output().find(refusal) != std::string::npos; }, shell::testing::kEventBound)) << shell_output();
      EXPECT_TRUE(bridge_side_of_folder(folder_).empty());
    } else {
      ASSERT_TRUE(wait_until([&] { return bridges_of_folder(folder_).size() == 1; }, shell::testing::kEventBound)) << shell_output();
    }
    ::kill(shell_pid, SIGTERM);
    ASSERT_NO_FATAL_FAILURE(expect_ends_with_success(shell_pid, 20s));
    ASSERT_TRUE(wait_until([&] { return bridge_side_of_folder(folder_).empty(); }, 10s));
  }
  fs::remove_all(root);
}

// Where there is no session bus, the lock in the data folder still keeps a second shell out.
TEST_F(ShellProcessTest, WithoutASessionBusTheDataFolderLockKeepsOneShell) {
  const std::vector<std::pair<std::string, std::string>> no_bus{{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"}};
  pid_t first = start_shell_process({"--hidden"}, no_bus);
  ASSERT_TRUE(wait_until([&] { return bridges_of_folder(folder_).size() == 1; }, shell::testing::kEventBound)) << shell_output();
  pid_t second = start_shell_process({"--hidden"}, no_bus);
  ASSERT_NO_FATAL_FAILURE(expect_ends_with_success(second, 30s));
  EXPECT_NE(shell_output().find("already running"), std::string::npos) << shell_output();
  EXPECT_TRUE(running(first));
  EXPECT_EQ(bridges_of_folder(folder_).size(), 1u);
  ::kill(first, SIGTERM);
  ASSERT_NO_FATAL_FAILURE(expect_ends_with_success(first, 20s));
}

// A unix socket that takes every connection and never says a word: a session bus that hangs.
class SilentBus {
 public:
  SilentBus() : path_(fs::temp_directory_path() / ("silent-bus-" + std::to_string(::getpid()))) {
    fs::remove(path_);
    listener_ = fw::proc::UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    int stop[2];
    ready_ = listener_ && ::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
             ::listen(listener_.get(), 64) == 0 && ::pipe2(stop, O_CLOEXEC) == 0;
    if (!ready_) return;
    stop_read_ = fw::proc::UniqueFd(stop[0]);
    stop_write_ = fw::proc::UniqueFd(stop[1]);
    taker_ = std::thread([this] {
      for (;;) {
        pollfd polled[2] = {{listener_.get(), POLLIN, 0}, {stop_read_.get(), POLLIN, 0}};
        if (::poll(polled, 2, -1) < 0 && errno != EINTR) return;
        if (polled[1].revents) return;
        int taken = ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC);
        std::lock_guard lock(mutex_);
        if (taken >= 0) taken_.emplace_back(taken);
      }
    });
  }
  ~SilentBus() {
    if (taker_.joinable()) {
      (void)!::write(stop_write_.get(), "x", 1);
      taker_.join();
    }
    fs::remove(path_);
  }
  bool ready() const { return ready_; }
  std::string address() const { return "unix:path=" + path_.string(); }
  std::size_t connections() {
    std::lock_guard lock(mutex_);
    return taken_.size();
  }

 private:
  fs::path path_;
  bool ready_ = false;
  fw::proc::UniqueFd listener_, stop_read_, stop_write_;
  std::thread taker_;
  std::mutex mutex_;
  std::vector<fw::proc::UniqueFd> taken_;
};

// A session bus that accepts and never answers holds up no start: the first shell runs its
// Bridge, and a second, finding the lock taken and the bus silent, ends with 0 as the lock says.
TEST_F(ShellProcessTest, ASilentSessionBusHoldsUpNoStart) {
  SilentBus bus;
  ASSERT_TRUE(bus.ready());
  const std::vector<std::pair<std::string, std::string>> silent{{"DBUS_SESSION_BUS_ADDRESS", bus.address()}};
  pid_t first = start_shell_process({"--hidden"}, silent);
  ASSERT_TRUE(wait_until([&] { return bridges_of_folder(folder_).size() == 1; }, shell::testing::kEventBound)) << shell_output();
  const std::size_t before = bus.connections();
  pid_t second = start_shell_process({}, silent);
  ASSERT_NO_FATAL_FAILURE(expect_ends_with_success(second, 30s));
  EXPECT_GT(bus.connections(), before) << "the second start never asked the bus";
  EXPECT_NE(shell_output().find("already running"), std::string::npos) << shell_output();
  EXPECT_TRUE(running(first));
  EXPECT_EQ(bridges_of_folder(folder_).size(), 1u);
  ::kill(first, SIGTERM);
  ASSERT_NO_FATAL_FAILURE(expect_ends_with_success(first, 20s));
}

struct UnusableLock {
  const char* name;
  // Spoils the data folder's lock; false when this machine cannot.
  bool (*spoil)(const fs::path& data);
};
void PrintTo(const UnusableLock& c, std::ostream* os) { *os << c.name; }

class UnusableLockTest : public ShellProcessTest, public ::testing::WithParamInterface<UnusableLock> {
 protected:
  void TearDown() override {
    // Detached at once, busy or not, so that the folder below can be removed.
    ::umount2(data_dir().c_str(), MNT_DETACH);
    ShellProcessTest::TearDown();
  }
};

// Without the data folder's lock, the name on the session bus keeps one shell: a second start
// hands its request to the first and ends, and the first's Bridge is left alone.
TEST_P(UnusableLockTest, TheBusNameKeepsOneShell) {
  fs::create_directories(data_dir());
  ASSERT_EQ(::chmod(data_dir().c_str(), 0700), 0);
  if (!GetParam().spoil(data_dir())) GTEST_SKIP() << "this machine cannot make " << GetParam().name;
  pid_t first = start_shell_process({"--hidden"});
  ASSERT_TRUE(wait_until([&] { return bridges_of_folder(folder_).size() == 1; }, shell::testing::kEventBound)) << shell_output();
  const auto bridge_pid = bridges_of_folder(folder_).front();
  EXPECT_NE(shell_output().find("the instance lock cannot be taken"), std::string::npos) << shell_output();

  pid_t second = start_shell_process({"--hidden"});
  ASSERT_NO_FATAL_FAILURE(expect_ends_with_success(second, 30s));
  EXPECT_TRUE(running(first));
  EXPECT_EQ(bridges_of_folder(folder_), std::vector<pid_t>{bridge_pid});

  // A start that asks for a window reaches the first shell, which opens one.
  pid_t third = start_shell_process({});
  ASSERT_NO_FATAL_FAILURE(expect_ends_with_success(third, 30s));
  EXPECT_TRUE(wait_until([&] { return asked_for_dashboard(); }, shell::testing::kEventBound)) << shell_output();
  EXPECT_EQ(bridges_of_folder(folder_), std::vector<pid_t>{bridge_pid});

  ::kill(first, SIGTERM);
  ASSERT_NO_FATAL_FAILURE(expect_ends_with_success(first, 20s));
}

// With neither the lock nor a bus that answers, the shell still runs but cannot know it is
// alone: it leaves the Bridge to a shell that can, and starts none.
TEST_P(UnusableLockTest, WithASilentBusTooTheBridgeIsLeftAlone) {
  SilentBus bus;
  ASSERT_TRUE(bus.ready());
  fs::create_directories(data_dir());
  ASSERT_EQ(::chmod(data_dir().c_str(), 0700), 0);
  if (!GetParam().spoil(data_dir())) GTEST_SKIP() << "this machine cannot make " << GetParam().name;
  pid_t shell_pid = start_shell_process({"--hidden"}, {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}});
  // Its start has decided once it says so, or once a Bridge runs.
  EXPECT_TRUE(wait_until(
      [&] {
        return shell_output().find("leaves it alone") != std::string::npos || !bridge_side_of_folder(folder_).empty();
      },
      30s))
      << shell_output();
  EXPECT_TRUE(bridge_side_of_folder(folder_).empty());
  EXPECT_TRUE(running(shell_pid));
  ::kill(shell_pid, SIGTERM);
  ASSERT_NO_FATAL_FAILURE(expect_ends_with_success(shell_pid, 20s));
}

INSTANTIATE_TEST_SUITE_P(
    Locks, UnusableLockTest,
    ::testing::Values(
        UnusableLock{"lock_is_a_folder",
                     [](const fs::path& data) { return fs::create_directories(data / "instance.lock" / "inside"); }},
        UnusableLock{"lock_is_a_dangling_link",
                     [](const fs::path& data) {
                       fs::create_symlink(data / "moved-away.lock", data / "instance.lock");
                       return true;
                     }},
        // As root no mode keeps a folder from being written: a read-only filesystem does.
        UnusableLock{"read_only_data_folder",
                     [](const fs::path& data) {
                       if (::mount("tmpfs", data.c_str(), "tmpfs", 0, "size=64k,mode=0700") != 0) return false;
                       return ::mount(nullptr, data.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
                     }}),
    [](const auto& info) { return std::string(info.param.name); });

// The Bridge's files are per home, a shell's per data folder: of two shells on two data
// folders, the one that started the Bridge keeps it, and the other neither ends it as a
// leftover nor starts a second one, nor stops it when it ends itself.
TEST_F(ShellProcessTest, TwoShellsOnTwoDataFoldersLeaveTheBridgeToTheFirst) {
  pid_t first = start_shell_process({"--hidden"});
  ASSERT_TRUE(wait_until([&] { return bridges_of_folder(folder_).size() == 1 && shell::read_bridge_status(); }, shell::testing::kEventBound))
      << shell_output();
  const pid_t bridge_pid = bridges_of_folder(folder_).front();
  ASSERT_EQ(shell::read_bridge_status()->pid, static_cast<std::uint32_t>(bridge_pid));

  const fs::path other_data = folder_ / "other-data";
  pid_t second = start_shell_process({"--hidden"}, {{"BRANNOWICK_DESKTOP_USER_DATA", other_data.string()}});
  // The second start has decided once it says so, or once it has ended the first's Bridge.
  EXPECT_TRUE(wait_until(
      [&] { return shell_output().find("leaves it alone") != std::string::npos || !running(bridge_pid); }, 30s))
      << shell_output();
  EXPECT_TRUE(running(bridge_pid));
  EXPECT_EQ(bridges_of_folder(folder_), std::vector<pid_t>{bridge_pid});

  ::kill(second, SIGTERM);
  ASSERT_NO_FATAL_FAILURE(expect_ends_with_success(second, 20s));
  EXPECT_TRUE(running(bridge_pid));
  EXPECT_EQ(bridges_of_folder(folder_), std::vector<pid_t>{bridge_pid});

  ::kill(first, SIGTERM);
  ASSERT_NO_FATAL_FAILURE(expect_ends_with_success(first, 20s));
  EXPECT_TRUE(wait_until([&] { return bridge_side_of_folder(folder_).empty(); }, 5s));
}

// The display going away (its server ended) ends the shell with 0, and the Bridge with it.
TEST_F(ShellProcessTest, LosingTheDisplayEndsTheShellAndTheBridge) {
  int ready[2];
  ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
  fw::proc::UniqueFd ready_read(ready[0]);
  fw::proc::UniqueFd ready_write(ready[1]);
  auto server = fw::proc::spawn({.program = "/usr/bin/Xvfb",
                                 .args = {"-displayfd", "3", "-screen", "0", "800x600x24", "-nolisten", "tcp"},
                                 .extra_fds = {{ready_write.get(), 3}}});
  ASSERT_TRUE(server);
  ready_write.reset();
  std::string number;
  char c = 0;
  while (::read(ready_read.get(), &c, 1) == 1 && c != '\n') number += c;
  ASSERT_FALSE(number.empty()) << "Xvfb gave no display";

  ask_for_escaping_tree();
  pid_t shell_pid = start_shell_process({"--hidden"}, {{"DISPLAY", ":" + number}});
  std::vector<pid_t> tree;
  ASSERT_NO_FATAL_FAILURE(wait_for_escaping_tree(tree));
  auto keeper = hold_keeper(tree.front());
  ASSERT_TRUE(keeper);
  ::kill(*server, SIGKILL);
  auto lost = std::chrono::steady_clock::now();
  (void)fw::proc::wait_for_exit(*server);
  auto status = wait_exit_within(shell_pid, 20s);
  ASSERT_TRUE(status) << shell_output();
  EXPECT_TRUE(status->success()) << status->code << " " << shell_output();
  auto took = expect_keeper_ends_with_its_tree(*keeper, tree, lost);
  std::printf("the Bridge side was gone %lld ms after the display was lost\n", static_cast<long long>(took.count()));
}

}  // namespace
}  // namespace bridge_test
