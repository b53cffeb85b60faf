// Child processes and other processes of this machine: start a child detached from the
// shell's terminal and descriptors, run a command and capture what it prints, look a process
// up by its id, and end a process together with every process it started.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fw::proc {

// An error of the operating system: its message and its code.
struct OsError {
  int code = 0;
  std::string message;  // strerror's text
  // "{message} (os error {code})"
  std::string describe() const;
};

// A descriptor closed when it goes out of scope.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    reset(std::exchange(other.fd_, -1));
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// A process held by a descriptor (a pidfd) where the kernel has them: a signal sent through it
// reaches that process or none, never a process that got its id after it ended. On a kernel
// without pidfds it falls back to the id.
class ProcessHandle {
 public:
  // None when there is no such process.
  static std::optional<ProcessHandle> open(pid_t pid);
  pid_t pid() const { return pid_; }
  bool held_by_descriptor() const { return static_cast<bool>(fd_); }
  // False when the process has ended (or, without a pidfd, its id names nothing).
  bool signal(int sig) const;
  // True once the process has ended (a zombie has); waits at most `bound` for that.
  bool wait_ended(std::chrono::milliseconds bound) const;
  bool ended() const { return wait_ended(std::chrono::milliseconds(0)); }

 private:
  ProcessHandle(pid_t pid, UniqueFd fd) : pid_(pid), fd_(std::move(fd)) {}
  pid_t pid_ = -1;
  UniqueFd fd_;
};

// How a child is started. Every child gets standard input from /dev/null, a session of its
// own (so no controlling terminal and a process group of its own), and no descriptor of
// this process other than its three standard streams.
struct SpawnOptions {
  std::filesystem::path program;   // run as it stands: no search of PATH
  std::vector<std::string> args;   // after the program's name
  // Variables set on top of this process's environment, replacing inherited values.
  std::vector<std::pair<std::string, std::string>> env;
  // Variables of this process's environment the child does not get.
  std::vector<std::string> unset;
  // Descriptors for the child's standard output and error; -1 sends the stream to /dev/null.
  // They stay owned by the caller.
  int stdout_fd = -1;
  int stderr_fd = -1;
  // Further descriptors the child gets: each caller descriptor (first) at the number given
  // (second, 3 or above). They stay owned by the caller.
  std::vector<std::pair<int, int>> extra_fds;
};

// Starts the child; gives its process id. The caller must reap it (wait_for_exit).
std::expected<pid_t, OsError> spawn(const SpawnOptions& options);

// How a child ended.
struct ExitStatus {
  // The exit code; for a child ended by a signal, 128 + the signal's number, as shells do.
  int code = 0;
  std::optional<int> signal;  // the signal that ended it, if one did
  bool success() const { return !signal && code == 0; }
};

// Blocks until the child `pid` of this process ends and reaps it.
std::expected<ExitStatus, OsError> wait_for_exit(pid_t pid);

// What a command printed and how it ended.
struct CapturedOutput {
  ExitStatus status;
  std::string out;
  std::string err;
  bool out_truncated = false;  // more than the limit was printed; the rest was read and dropped
  bool err_truncated = false;
};

// Runs the command to its end, reading its standard output and error (each kept up to
// `limit` bytes) while it runs. Blocks without a time-out. The error is a failed start.
inline constexpr std::size_t kDefaultCaptureLimit = 8 * 1024 * 1024;
// `on_started` sees the child's id once it runs, before its output is read.
std::expected<CapturedOutput, OsError> run_captured(const SpawnOptions& options,
                                                    std::size_t limit = kDefaultCaptureLimit,
                                                    const std::function<void(pid_t)>& on_started = {});

// What /proc tells of a live process.
struct ProcessInfo {
  pid_t pid = 0;
  pid_t parent = 0;
  char state = '?';         // the state letter of /proc/<pid>/stat
  std::string image_name;   // the file name of its executable; its short name when that is unreadable
};

// At most `limit` bytes of the file `name` of /proc/<pid>, read whatever the process made of it
// (a procfs file cannot be made costly to read past that); none when it cannot be opened.
std::optional<std::string> read_proc_file(pid_t pid, std::string_view name, std::size_t limit = 4096);

// The process `pid` when it exists and has not ended (a zombie counts as ended).
std::optional<ProcessInfo> probe_process(pid_t pid);

// The process `pid` held by a handle, with what /proc told of it while the handle proved it
// was that same process: none when it does not exist or has ended.
struct ProbedProcess {
  ProcessHandle handle;
  ProcessInfo info;
};
std::optional<ProbedProcess> open_and_probe(pid_t pid);

// Every process whose parent chain leads to `pid` (children that started a new session or
// process group included), parents before their children; `pid` itself is not included.
std::vector<pid_t> descendants(pid_t pid);

// Ends `pid` and all its descendants at once: the tree is frozen first so that nothing
// escapes by forking while it is walked, then every member is killed. Waits (at most
// `settle`) until none of them runs any more; descendants that are this process's own
// children are reaped, `pid` itself is left to whoever waits for it. A process that already
// left the tree (its parent ended before the call) cannot be found through /proc.
void kill_process_tree(pid_t pid, std::chrono::milliseconds settle = std::chrono::seconds(5));
// The same for a process already held, so that the id checked before cannot have passed to
// another process by the time of the kill.
void kill_process_tree(const ProcessHandle& root, std::chrono::milliseconds settle = std::chrono::seconds(5));

// For a process that is a child subreaper: ends every process below it, over and over, until
// it has no child left (each orphan of a killed member comes back to it and is ended in the
// next round). `on_reaped` sees each child reaped on the way, with how it ended.
void end_every_descendant(const std::function<void(pid_t, const ExitStatus&)>& on_reaped);

// The folder of the running executable.
std::optional<std::filesystem::path> executable_dir();

}  // namespace fw::proc
