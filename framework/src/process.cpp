#include "fw/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>
#include <set>
#include <string_view>
#include <thread>
#include <unordered_map>

extern char** environ;

namespace fw::proc {
namespace {

OsError os_error(int code) { return {code, std::strerror(code)}; }

using Fd = UniqueFd;

// The child's environment: ours, with `overrides` replacing any inherited value, and without
// the variables `own` names.
std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>>& overrides,
                                           const std::vector<std::string>& own) {
  std::vector<std::string> env;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view text(*entry);
    std::string_view name = text.substr(0, text.find('='));
    bool replaced = std::ranges::any_of(overrides, [&](const auto& o) { return o.first == name; });
    if (!replaced && std::ranges::find(own, name) == own.end()) env.emplace_back(text);
  }
  for (const auto& [name, value] : overrides) env.push_back(name + "=" + value);
  return env;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (auto& text : texts) out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

// Reads a small /proc file whole (bounded: these files are a few hundred bytes).
std::optional<pid_t> parse_pid(std::string_view text) {
  pid_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value <= 0) return std::nullopt;
  return value;
}

struct StatLine {
  std::string comm;
  char state = '?';
  pid_t parent = 0;
  unsigned long long start_time = 0;  // clock ticks after boot: with the id, names one process
};

// "pid (comm) S ppid ...": the short name may itself hold blanks and parentheses, so the
// fields after it are found from its last ')'.
std::optional<StatLine> read_stat(pid_t pid) {
  auto text = read_proc_file(pid, "stat");
  if (!text) return std::nullopt;
  auto open = text->find('(');
  auto close = text->rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open || close + 4 > text->size()) {
    return std::nullopt;
  }
  StatLine line;
  line.comm = text->substr(open + 1, close - open - 1);
  line.state = (*text)[close + 2];
  std::string_view rest = std::string_view(*text).substr(close + 4);
  // Field 4 (the parent) is the first after the state; field 22 (the start time) the 19th.
  for (int field = 4; field <= 22 && !rest.empty(); ++field) {
    std::string_view value = rest.substr(0, rest.find(' '));
    if (field == 4) std::from_chars(value.data(), value.data() + value.size(), line.parent);
    if (field == 22) std::from_chars(value.data(), value.data() + value.size(), line.start_time);
    rest.remove_prefix(std::min(rest.size(), value.size() + 1));
  }
  return line;
}

bool has_ended(char state) { return state == 'Z' || state == 'X' || state == 'x'; }

// A process as a walk of /proc saw it: its id and start time name it, whatever later gets
// the id.
struct Seen {
  pid_t pid = 0;
  unsigned long long start_time = 0;
};

// Every process's children, read from /proc in one pass.
std::unordered_map<pid_t, std::vector<Seen>> children_by_parent() {
  std::unordered_map<pid_t, std::vector<Seen>> children;
  DIR* dir = ::opendir("/proc");
  if (!dir) return children;
  while (dirent* entry = ::readdir(dir)) {
    auto pid = parse_pid(entry->d_name);
    if (!pid) continue;
    if (auto stat = read_stat(*pid)) children[stat->parent].push_back({*pid, stat->start_time});
  }
  ::closedir(dir);
  return children;
}

// Every process below `pid`, parents before their children, as one walk saw them.
std::vector<Seen> seen_descendants(pid_t pid) {
  auto children = children_by_parent();
  std::vector<Seen> found;
  std::vector<pid_t> queue{pid};
  std::set<pid_t> seen{pid};
  for (std::size_t next = 0; next < queue.size(); ++next) {
    auto it = children.find(queue[next]);
    if (it == children.end()) continue;
    for (const Seen& child : it->second) {
      if (!seen.insert(child.pid).second) continue;
      queue.push_back(child.pid);
      found.push_back(child);
    }
  }
  return found;
}

// Sends `sig` to the process a walk saw, through a handle opened before its identity is
// checked: once the handle is open the id cannot pass to another process unnoticed, so a
// process that ended and whose id was taken since is never signalled.
bool signal_seen(const Seen& member, int sig) {
  auto handle = ProcessHandle::open(member.pid);
  if (!handle) return false;
  auto stat = read_stat(member.pid);
  if (!stat || stat->start_time != member.start_time || handle->ended()) return false;
  return handle->signal(sig);
}

int pidfd_open(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  errno = ENOSYS;
  return -1;
#endif
}

// Ids that name a single other process: never 0, 1, negatives (which address groups or
// every process) or this process.
bool is_single_other_process(pid_t pid) { return pid > 1 && pid != ::getpid(); }

// Waits until `pid` has stopped (or ended) by `deadline`. A stop signal takes effect only
// when the process next leaves the kernel, so a fork under way when it was sent still
// completes; only a process seen stopped has no child still to come.
void wait_until_stopped(pid_t pid, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    auto stat = read_stat(pid);
    if (!stat || stat->state == 'T' || stat->state == 't' || has_ended(stat->state)) return;
    if (std::chrono::steady_clock::now() >= deadline) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace

std::optional<ProcessHandle> ProcessHandle::open(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  Fd fd(pidfd_open(pid));
  if (fd) return ProcessHandle(pid, std::move(fd));
  if (errno != ENOSYS) return std::nullopt;  // ESRCH: no such process
  if (::kill(pid, 0) != 0 && errno == ESRCH) return std::nullopt;
  return ProcessHandle(pid, Fd());
}

bool ProcessHandle::signal(int sig) const {
#ifdef SYS_pidfd_send_signal
  if (fd_) return ::syscall(SYS_pidfd_send_signal, fd_.get(), sig, nullptr, 0) == 0;
#endif
  return ::kill(pid_, sig) == 0;
}

bool ProcessHandle::wait_ended(std::chrono::milliseconds bound) const {
  if (!fd_) {
    auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
      auto stat = read_stat(pid_);
      if (!stat || has_ended(stat->state)) return true;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  // A pidfd becomes readable when its process ends.
  auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd polled{fd_.get(), POLLIN, 0};
    int ready = ::poll(&polled, 1, static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, left.count())));
    if (ready > 0) return true;
    if (ready == 0) return false;
    if (errno != EINTR) return false;
  }
}

std::optional<ProbedProcess> open_and_probe(pid_t pid) {
  auto handle = ProcessHandle::open(pid);
  if (!handle) return std::nullopt;
  auto info = probe_process(pid);
  // Read while the handle's process had not ended: what /proc said was about that process.
  if (!info || handle->ended()) return std::nullopt;
  return ProbedProcess{std::move(*handle), std::move(*info)};
}

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

std::string OsError::describe() const { return message + " (os error " + std::to_string(code) + ")"; }

std::expected<pid_t, OsError> spawn(const SpawnOptions& options) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);

  // Standard output and error first, so that a caller descriptor numbered 0 is not lost.
  auto route = [&](int fd, int target) {
    if (fd >= 0) {
      posix_spawn_file_actions_adddup2(&actions, fd, target);
    } else {
      posix_spawn_file_actions_addopen(&actions, target, "/dev/null", O_WRONLY, 0);
    }
  };
  route(options.stdout_fd, STDOUT_FILENO);
  route(options.stderr_fd, STDERR_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  int first_free = 3;
  for (const auto& [fd, target] : options.extra_fds) {
    if (fd < 0 || target < 3) {
      posix_spawn_file_actions_destroy(&actions);
      posix_spawnattr_destroy(&attributes);
      return std::unexpected(os_error(EBADF));
    }
    posix_spawn_file_actions_adddup2(&actions, fd, target);
    first_free = std::max(first_free, target + 1);
  }
  // Descriptors opened elsewhere without close-on-exec (by libraries, by other threads) must
  // not reach the child either.
  posix_spawn_file_actions_addclosefrom_np(&actions, first_free);

  sigset_t no_signals;
  sigset_t all_signals;
  sigemptyset(&no_signals);
  sigfillset(&all_signals);
  posix_spawnattr_setsigmask(&attributes, &no_signals);
  posix_spawnattr_setsigdefault(&attributes, &all_signals);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> argv_texts;
  argv_texts.push_back(options.program.string());
  argv_texts.insert(argv_texts.end(), options.args.begin(), options.args.end());
  std::vector<std::string> env_texts = child_environment(options.env, options.unset);
  auto argv = pointers(argv_texts);
  auto envp = pointers(env_texts);

  pid_t pid = 0;
  int error = posix_spawn(&pid, options.program.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (error != 0) return std::unexpected(os_error(error));
  return pid;
}

std::expected<ExitStatus, OsError> wait_for_exit(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(os_error(errno));
  }
  if (WIFSIGNALED(status)) return ExitStatus{128 + WTERMSIG(status), WTERMSIG(status)};
  return ExitStatus{WEXITSTATUS(status), std::nullopt};
}

std::expected<CapturedOutput, OsError> run_captured(const SpawnOptions& options, std::size_t limit,
                                                    const std::function<void(pid_t)>& on_started) {
  std::array<int, 2> out_pipe{};
  std::array<int, 2> err_pipe{};
  if (::pipe2(out_pipe.data(), O_CLOEXEC) != 0) return std::unexpected(os_error(errno));
  Fd out_read(out_pipe[0]);
  Fd out_write(out_pipe[1]);
  if (::pipe2(err_pipe.data(), O_CLOEXEC) != 0) return std::unexpected(os_error(errno));
  Fd err_read(err_pipe[0]);
  Fd err_write(err_pipe[1]);

  SpawnOptions piped = options;
  piped.stdout_fd = out_write.get();
  piped.stderr_fd = err_write.get();
  auto pid = spawn(piped);
  out_write.reset();
  err_write.reset();
  if (!pid) return std::unexpected(pid.error());
  if (on_started) on_started(*pid);

  CapturedOutput captured;
  struct Stream {
    Fd* fd;
    std::string* text;
    bool* truncated;
  };
  std::array<Stream, 2> streams{{{&out_read, &captured.out, &captured.out_truncated},
                                 {&err_read, &captured.err, &captured.err_truncated}}};
  std::array<char, 16384> buffer{};
  while (out_read.get() >= 0 || err_read.get() >= 0) {
    std::array<pollfd, 2> polled{{{out_read.get(), POLLIN, 0}, {err_read.get(), POLLIN, 0}}};
    if (::poll(polled.data(), polled.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (std::size_t i = 0; i < streams.size(); ++i) {
      if (streams[i].fd->get() < 0 || polled[i].revents == 0) continue;
      ssize_t n = ::read(streams[i].fd->get(), buffer.data(), buffer.size());
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) {
        streams[i].fd->reset();
        continue;
      }
      std::size_t room = limit - std::min(limit, streams[i].text->size());
      std::size_t keep = std::min(room, static_cast<std::size_t>(n));
      streams[i].text->append(buffer.data(), keep);
      if (keep < static_cast<std::size_t>(n)) *streams[i].truncated = true;
    }
  }
  out_read.reset();
  err_read.reset();
  auto status = wait_for_exit(*pid);
  if (!status) return std::unexpected(status.error());
  captured.status = *status;
  return captured;
}

std::optional<std::string> read_proc_file(pid_t pid, std::string_view name, std::size_t limit) {
  Fd fd(::open(("/proc/" + std::to_string(pid) + "/" + std::string(name)).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (fd.get() < 0) return std::nullopt;
  std::string text(limit, '\0');
  std::size_t used = 0;
  while (used < text.size()) {
    ssize_t n = ::read(fd.get(), text.data() + used, text.size() - used);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    used += static_cast<std::size_t>(n);
  }
  text.resize(used);
  return text;
}

std::optional<ProcessInfo> probe_process(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  auto stat = read_stat(pid);
  if (!stat || has_ended(stat->state)) return std::nullopt;
  ProcessInfo info{pid, stat->parent, stat->state, stat->comm};
  std::array<char, PATH_MAX> target{};
  std::string link = "/proc/" + std::to_string(pid) + "/exe";
  ssize_t n = ::readlink(link.c_str(), target.data(), target.size() - 1);
  if (n > 0) {
    std::string_view path(target.data(), static_cast<std::size_t>(n));
    // An executable replaced since the process started (an upgrade) reads "... (deleted)".
    constexpr std::string_view kDeleted = " (deleted)";
    if (path.ends_with(kDeleted)) path.remove_suffix(kDeleted.size());
    info.image_name = std::string(path.substr(path.rfind('/') + 1));
  }
  return info;
}

std::vector<pid_t> descendants(pid_t pid) {
  std::vector<pid_t> found;
  for (const Seen& member : seen_descendants(pid)) found.push_back(member.pid);
  return found;
}

void kill_process_tree(pid_t pid, std::chrono::milliseconds settle) {
  if (!is_single_other_process(pid)) return;
  if (auto root = ProcessHandle::open(pid)) kill_process_tree(*root, settle);
}

void kill_process_tree(const ProcessHandle& root, std::chrono::milliseconds settle) {
  const pid_t pid = root.pid();
  if (!is_single_other_process(pid)) return;
  auto root_stat = read_stat(pid);
  if (!root_stat || root.ended()) return;
  // Freeze first: a stopped process cannot fork, so walking until no new member appears
  // finds the whole tree, however fast it was spawning. Every signal goes through a handle
  // checked against what the walk saw, so an id freed and taken meanwhile is left alone.
  auto freeze_deadline = std::chrono::steady_clock::now() + settle / 2;
  std::vector<Seen> members{{pid, root_stat->start_time}};
  std::set<pid_t> stopped{pid};
  root.signal(SIGSTOP);
  std::size_t confirmed = 0;
  for (int round = 0; round < 64; ++round) {
    for (; confirmed < members.size(); ++confirmed) wait_until_stopped(members[confirmed].pid, freeze_deadline);
    bool grew = false;
    for (const Seen& member : seen_descendants(pid)) {
      if (!is_single_other_process(member.pid) || !stopped.insert(member.pid).second) continue;
      signal_seen(member, SIGSTOP);
      members.push_back(member);
      grew = true;
    }
    if (!grew) break;
  }
  root.signal(SIGKILL);
  for (std::size_t i = 1; i < members.size(); ++i) signal_seen(members[i], SIGKILL);

  auto deadline = std::chrono::steady_clock::now() + settle;
  for (;;) {
    bool running = false;
    for (const Seen& member : members) {
      // Members that are our own children (adopted ones included) are reaped here; the
      // root belongs to whoever started it.
      if (member.pid != pid) ::waitpid(member.pid, nullptr, WNOHANG);
      auto stat = read_stat(member.pid);
      if (stat && stat->start_time == member.start_time && !has_ended(stat->state)) running = true;
    }
    if (!running || std::chrono::steady_clock::now() >= deadline) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void end_every_descendant(const std::function<void(pid_t, const ExitStatus&)>& on_reaped) {
  auto reap_ended = [&]() -> bool {  // false once no child is left at all
    for (;;) {
      int status = 0;
      pid_t ended = ::waitpid(-1, &status, WNOHANG);
      if (ended > 0) {
        if (WIFSIGNALED(status)) {
          on_reaped(ended, ExitStatus{128 + WTERMSIG(status), WTERMSIG(status)});
        } else {
          on_reaped(ended, ExitStatus{WEXITSTATUS(status), std::nullopt});
        }
        continue;
      }
      if (ended < 0 && errno == EINTR) continue;
      return ended == 0;
    }
  };
  while (reap_ended()) {
    // No freeze is needed: whatever a member forks before its kill lands is orphaned by that
    // kill, comes back to this process and is found in the next round. A member deeper down
    // may end and its id be taken between the walk and the kill: the handle sees to that.
    for (const Seen& member : seen_descendants(::getpid())) signal_seen(member, SIGKILL);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

std::optional<std::filesystem::path> executable_dir() {
  std::error_code error;
  auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || !self.has_parent_path()) return std::nullopt;
  return self.parent_path();
}

}  // namespace fw::proc
