// A GUI test that hangs explains itself: shortly before CTest's time-out would kill it, this
// watchdog prints the stacks of every thread of the test process, and of each of our own
// programs it started (a shell, a Bridge), then ends the process. Without it a hang in CI
// leaves nothing in the log but "Timeout".
//
// CTest runs one test per process, but the watchdog times each test on its own, so a whole
// binary run by hand is guarded the same way. BRANNOWICK_TEST_STACKS_AFTER (seconds) moves
// the moment; the default lies a margin before the time-out the build gives the GUI tests.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

#ifndef BRANNOWICK_GUI_TEST_TIMEOUT
#define BRANNOWICK_GUI_TEST_TIMEOUT 240
#endif

// gdb needs a few seconds per process (more under the sanitizers on a loaded machine), and all
// of it must fit before CTest's kill.
std::chrono::seconds stacks_after() {
  if (const char* text = std::getenv("BRANNOWICK_TEST_STACKS_AFTER")) {
    char* end = nullptr;
    long seconds = std::strtol(text, &end, 10);
    if (end != text && *end == '\0' && seconds > 0) return std::chrono::seconds(seconds);
  }
  return std::chrono::seconds(BRANNOWICK_GUI_TEST_TIMEOUT) - 30s;
}

struct Process {
  pid_t pid;
  pid_t parent;
  std::string name;  // the executable's file name
};

std::vector<Process> all_processes() {
  std::vector<Process> found;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // pid (comm) state ppid ...: comm may hold spaces and parentheses, so read after the last ')'.
    auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 1));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    std::error_code link_error;
    auto exe = std::filesystem::read_symlink(entry.path() / "exe", link_error);
    found.push_back({static_cast<pid_t>(std::stol(name)), parent, link_error ? std::string() : exe.filename().string()});
  }
  return found;
}

// The processes below `root`, depth first.
std::vector<Process> descendants(pid_t root) {
  const auto processes = all_processes();
  std::vector<Process> out;
  std::vector<pid_t> parents{root};
  while (!parents.empty()) {
    pid_t parent = parents.back();
    parents.pop_back();
    for (const auto& process : processes) {
      if (process.parent == parent) {
        out.push_back(process);
        parents.push_back(process.pid);
      }
    }
  }
  return out;
}

// Runs gdb on `pid` with its output in this process's standard error; gives up on gdb after a
// bound so that a gdb that hangs too still leaves the rest of the report.
void print_stacks(pid_t pid, const std::string& what) {
  std::fprintf(stderr, "\n==== hang watchdog: all thread stacks of %s (pid %d)\n", what.c_str(), static_cast<int>(pid));
  std::fflush(stderr);
  const std::string pid_text = std::to_string(pid);
  std::vector<std::string> args{"gdb", "-nx", "-batch", "-p", pid_text,
                                "-iex", "set debuginfod enabled off",
                                "-ex", "set pagination off",
                                "-ex", "thread apply all bt"};
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  pid_t gdb = 0;
  int failed = posix_spawnp(&gdb, "gdb", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) {
    std::fprintf(stderr, "hang watchdog: gdb did not start (%s); install gdb to see the stacks\n", std::strerror(failed));
    return;
  }
  const auto give_up = Clock::now() + 20s;
  for (;;) {
    int status = 0;
    pid_t ended = ::waitpid(gdb, &status, WNOHANG);
    if (ended == gdb || (ended < 0 && errno != EINTR)) break;
    if (Clock::now() > give_up) {
      ::kill(gdb, SIGKILL);
      ::waitpid(gdb, &status, 0);
      std::fprintf(stderr, "hang watchdog: gdb took too long on pid %d\n", static_cast<int>(pid));
      break;
    }
    std::this_thread::sleep_for(50ms);
  }
  std::fflush(stderr);
}

[[noreturn]] void report_hang(const std::string& test) {
  std::fprintf(stderr, "\n==== hang watchdog: %s is still running after %lld s\n", test.c_str(),
               static_cast<long long>(stacks_after().count()));
  const pid_t self = ::getpid();
  // Our own programs that the test started: a shell run as a process of its own, a Bridge.
  std::vector<Process> own;
  const auto children = descendants(self);
  for (const auto& child : children) {
    std::fprintf(stderr, "hang watchdog: child process %d %s (parent %d)\n", static_cast<int>(child.pid),
                 child.name.c_str(), static_cast<int>(child.parent));
    if (child.name.starts_with("brannowick")) own.push_back(child);
  }
  print_stacks(self, "the test process");
  for (const auto& child : own) print_stacks(child.pid, child.name);
  // The test's children would keep its output open, and CTest would wait for them until its
  // own time-out.
  for (const auto& child : children) ::kill(child.pid, SIGKILL);
  std::fprintf(stderr, "==== hang watchdog: ending %s\n", test.c_str());
  std::fflush(stderr);
  std::_Exit(124);
}

// What the listener and the watching thread share; never destroyed, as the thread outlives
// every object that static destruction would end.
struct State {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<Clock::time_point> deadline;
  std::string test;
  bool thread_started = false;
};
State& state() {
  static State* shared = new State;
  return *shared;
}

[[noreturn]] void watch() {
  auto& shared = state();
  std::unique_lock lock(shared.mutex);
  for (;;) {
    if (!shared.deadline) {
      shared.changed.wait(lock);
    } else if (shared.changed.wait_until(lock, *shared.deadline) == std::cv_status::timeout && shared.deadline &&
               Clock::now() >= *shared.deadline) {
      std::string test = shared.test;
      lock.unlock();
      report_hang(test);
    }
  }
}

class Watchdog : public ::testing::EmptyTestEventListener {
 public:
  void OnTestStart(const ::testing::TestInfo& info) override {
    auto& shared = state();
    std::lock_guard lock(shared.mutex);
    shared.test = std::string(info.test_suite_name()) + "." + info.name();
    shared.deadline = Clock::now() + stacks_after();
    // Started here rather than before main: a test binary may fork before running its tests,
    // and a thread does not cross a fork.
    if (!shared.thread_started) {
      shared.thread_started = true;
      std::thread(watch).detach();
    }
    shared.changed.notify_all();
  }
  void OnTestEnd(const ::testing::TestInfo&) override {
    auto& shared = state();
    std::lock_guard lock(shared.mutex);
    shared.deadline.reset();
    shared.changed.notify_all();
  }
};

// Appended before main: GoogleTest keeps the listener for the tests that main runs.
[[maybe_unused]] const bool installed = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new Watchdog);
  return true;
}();

}  // namespace
