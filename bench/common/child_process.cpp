/*
 * Starts a program with posix_spawn, reads lines from its stdout if asked, and stops it together
 * with its descendants. spawn hands the pid and the pipe's read end to a ChildProcess, which owns
 * both until its destructor. Stopping depends on order: the process tree is recorded while the
 * program still runs, then come the signals, then the reaping of orphans, which reach this process
 * only if become_subreaper was called earlier. A recorded pid is matched by start time before it
 * is used again.
 */
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

#include "process_tree.h"

extern char** environ;

namespace bench {
namespace {

using namespace std::chrono_literals;

constexpr auto kGraceToStop = 3s;

struct SpawnActions {
  posix_spawn_file_actions_t actions;
  SpawnActions() { posix_spawn_file_actions_init(&actions); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
};

// Closes whatever ends are still set, so each early return in spawn releases both. An end handed
// on must be set to -1 first.
struct Pipe {
  int read_end = -1;
  int write_end = -1;
  ~Pipe() {
    if (read_end >= 0) ::close(read_end);
    if (write_end >= 0) ::close(write_end);
  }
};

// The pointers lead into the strings' own buffers, so the vector must stay alive and unchanged
// while they are used. The closing null marks the end of the list for posix_spawn.
std::vector<char*> c_strings(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (auto& text : strings) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// The kernel may give a pid to a new process once the old one is reaped; the start time tells the
// two apart.
bool same_process(const ProcessStat& seen) {
  auto now = read_process_stat(seen.pid);
  return now && now->start_ticks == seen.start_ticks;
}

}  // namespace

Environment inherited_environment() {
  Environment environment;
  for (char** entry = environ; *entry; ++entry) {
    const std::string_view text = *entry;
    const std::size_t equals = text.find('=');
    // The split is at the first equals sign, so "A=b=c" gives A the value "b=c". An entry without
    // one is skipped.
    if (equals == std::string_view::npos) continue;
    environment.emplace(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
  }
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS"}) {
    environment.erase(name);
  }
  return environment;
}

std::expected<std::unique_ptr<ChildProcess>, std::string> ChildProcess::spawn(const SpawnOptions& options) {
  if (options.argv.empty()) return std::unexpected("nothing to run");
  SpawnActions actions;
  posix_spawn_file_actions_addopen(&actions.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // Standard error is opened before standard output is set, because without a pipe the latter is
  // made a duplicate of it. Sharing one open file keeps both streams appending to the same log.
  posix_spawn_file_actions_addopen(&actions.actions, STDERR_FILENO, options.output.c_str(),
                                   O_WRONLY | O_CREAT | O_APPEND, 0644);
  Pipe out;
  if (options.stdout_to_pipe) {
    std::array<int, 2> ends{};
    // Close-on-exec keeps the pipe's original descriptors out of the child; the copy dup2 makes on
    // its stdout stays open.
    if (::pipe2(ends.data(), O_CLOEXEC) != 0) return std::unexpected(std::string("pipe: ") + std::strerror(errno));
    out.read_end = ends[0];
    out.write_end = ends[1];
    posix_spawn_file_actions_adddup2(&actions.actions, out.write_end, STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_adddup2(&actions.actions, STDERR_FILENO, STDOUT_FILENO);
  }

  std::vector<std::string> argv = options.argv;
  std::vector<std::string> environment;
  for (const auto& [name, value] : options.environment) environment.push_back(name + "=" + value);
  auto argv_pointers = c_strings(argv);
  auto environment_pointers = c_strings(environment);

  pid_t pid = 0;
  const int failed = ::posix_spawn(&pid, argv.front().c_str(), &actions.actions, nullptr, argv_pointers.data(),
                                   environment_pointers.data());
  if (failed != 0) return std::unexpected("cannot start " + argv.front() + ": " + std::strerror(failed));
  // Taking the read end out leaves only the write end for Pipe to close. If this process kept that
  // open, read_line would never see the end of the child's output.
  const int read_end = std::exchange(out.read_end, -1);
  return std::make_unique<ChildProcess>(Key{}, pid, read_end);
}

ChildProcess::ChildProcess(Key, pid_t pid, int stdout_pipe) : pid_(pid), stdout_pipe_(stdout_pipe) {}

ChildProcess::~ChildProcess() {
  end();
  if (stdout_pipe_ >= 0) ::close(stdout_pipe_);
}

// Bytes after a newline wait in pending_ for the next call: after "ab\ncd" arrives, this returns
// "ab" and keeps "cd". The buffer is searched before the clock is checked, so a line already held
// is returned even with a zero timeout. Text with no newline is never returned, not even when the
// child closes its end.
std::optional<std::string> ChildProcess::read_line(std::chrono::milliseconds timeout) {
  if (stdout_pipe_ < 0) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (const std::size_t newline = pending_.find('\n'); newline != std::string::npos) {
      std::string line = pending_.substr(0, newline);
      pending_.erase(0, newline + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= 0ms) return std::nullopt;
    pollfd ready{.fd = stdout_pipe_, .events = POLLIN, .revents = 0};
    // A timeout or an interrupting signal goes back to the deadline check, so neither extends the
    // wait.
    if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
    std::array<char, 512> chunk{};
    const ssize_t got = ::read(stdout_pipe_, chunk.data(), chunk.size());
    if (got <= 0) return std::nullopt;  // the child closed its end
    pending_.append(chunk.data(), static_cast<std::size_t>(got));
  }
}

bool ChildProcess::has_exited() {
  // Once reaped, the pid may belong to another process, so it must not be waited for again.
  if (reaped_) return true;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) == pid_) reaped_ = true;
  return reaped_;
}

void ChildProcess::end() {
  if (has_exited()) return;
  // Taken before the first signal: once the program is gone its helpers are
  // orphans, and nothing links them to it any more.
  const std::vector<ProcessStat> tree = process_tree(pid_);
  ::kill(pid_, SIGTERM);
  // The program gets up to three seconds to stop by itself, and the wait ends within about 20 ms
  // of its exit.
  const auto deadline = std::chrono::steady_clock::now() + kGraceToStop;
  while (!has_exited() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  // Helpers get their signal only now, so the program can close them in its own way first.
  for (const auto& process : tree) {
    if (process.pid != pid_ && same_process(process)) ::kill(process.pid, SIGKILL);
  }
  if (!has_exited()) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    reaped_ = true;
  }
  reap_orphans(tree);
}

// The program is reaped, so its orphans have been handed to us (see
// become_subreaper) and would stay zombies unless we wait for them.
void ChildProcess::reap_orphans(const std::vector<ProcessStat>& tree) {
  for (const auto& process : tree) {
    auto now = read_process_stat(process.pid);
    // waitpid works only on our own children, so a process that still has another parent is left
    // out. A zombie keeps its pid and start time until it is waited for, so it still matches here.
    if (process.pid != pid_ && now && now->start_ticks == process.start_ticks && now->parent == ::getpid()) {
      ::waitpid(process.pid, nullptr, 0);
    }
  }
}

bool become_subreaper() { return ::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0; }

}  // namespace bench
