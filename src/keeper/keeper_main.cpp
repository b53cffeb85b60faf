// brannowick-keeper: the one process between the shell and the Bridge. The Bridge gives a
// remote robot file and terminal access, so whatever it starts must end when the user pauses
// it, quits the shell, or the shell dies; a kill that follows parent links misses every
// process whose parent has gone. The keeper is a child subreaper: every orphan below it comes
// back to it, so it can always find and end the whole tree.
//
//   brannowick-keeper --log <path>|-|= -- <program> <args...>
//
// With "-" the program's output is dropped; with "=" it goes to the keeper's own standard
// output and error (for a command whose output the shell captures).
// Descriptor 3 is a stream socket to the shell. The keeper writes one line on it once the
// program runs ("ok <pid>") or could not be started ("err <errno>"). When the shell closes
// its end (it asked for a stop, or it died and the kernel closed it), or on SIGTERM, SIGINT
// or SIGHUP, the keeper ends every process below it and exits. When the program ends by
// itself, whatever it left running is ended too, and the keeper exits with the program's
// code (128 + the signal for a signal). The program's standard output and error come through
// a pipe into the log, which is kept bounded: once it passes kLogLimit it is moved to
// "<log>.1" (replacing the older one) and a fresh log is begun, so the two files together
// never hold much more than twice the limit, and the newest lines are always in the log.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fw/process.h"

extern char** environ;

namespace {

constexpr int kShellFd = 3;
constexpr off_t kLogLimit = 10 * 1024 * 1024;
constexpr int kInheritOutput = -2;

using fw::proc::UniqueFd;

void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

// The log: opened without following a link put in its place, only as a regular file.
class BoundedLog {
 public:
  explicit BoundedLog(std::string path) : path_(std::move(path)) { open(); }

  void append(std::string_view bytes) {
    if (!fd_) return;
    if (size_ > 0 && size_ + static_cast<off_t>(bytes.size()) > kLogLimit) rotate();
    if (!fd_) return;
    write_all(fd_.get(), bytes);
    size_ += static_cast<off_t>(bytes.size());
  }

 private:
  void open() {
    fd_ = UniqueFd(::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK,
                          0600));
    struct stat info {};
    if (!fd_ || ::fstat(fd_.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
      fd_.reset();
      return;
    }
    size_ = info.st_size;
    // A log grown past the bound by earlier runs is moved aside at the start.
    if (size_ >= kLogLimit) rotate();
  }

  void rotate() {
    fd_.reset();
    if (::rename(path_.c_str(), (path_ + ".1").c_str()) != 0) return;  // no log rather than an unbounded one
    open();
  }

  std::string path_;
  UniqueFd fd_;
  off_t size_ = 0;
};

struct Started {
  pid_t pid = -1;
  int error = 0;
};

// Forks the program with its output on `out` and waits until it runs or its start failed.
Started start_program(char** argv, int out, const sigset_t& original_mask) {
  std::array<int, 2> failure{};
  if (::pipe2(failure.data(), O_CLOEXEC) != 0) return {-1, errno};
  pid_t keeper = ::getpid();
  pid_t pid = ::fork();
  if (pid < 0) {
    int error = errno;
    ::close(failure[0]);
    ::close(failure[1]);
    return {-1, error};
  }
  if (pid == 0) {
    ::close(failure[0]);
    // Should the keeper itself be killed outright, the program goes with it.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != keeper) ::_exit(127);
    ::signal(SIGPIPE, SIG_DFL);
    ::sigprocmask(SIG_SETMASK, &original_mask, nullptr);
    // A session of its own: no terminal, and no group shared with the keeper.
    ::setsid();
    if (out >= 0) {
      ::dup2(out, STDOUT_FILENO);
      ::dup2(out, STDERR_FILENO);
    } else if (out == kInheritOutput) {
    } else {
      int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, STDOUT_FILENO);
      ::dup2(null, STDERR_FILENO);
    }
    ::execve(argv[0], argv, environ);
    int error = errno;
    (void)!::write(failure[1], &error, sizeof error);
    ::_exit(127);
  }
  ::close(failure[1]);
  int error = 0;
  ssize_t n = 0;
  do {
    n = ::read(failure[0], &error, sizeof error);
  } while (n < 0 && errno == EINTR);
  ::close(failure[0]);
  if (n == sizeof error) {
    ::waitpid(pid, nullptr, 0);
    return {-1, error};
  }
  return {pid, 0};
}

int usage() {
  std::fputs("usage: brannowick-keeper --log <path>|-|= -- <program> [args...]\n", stderr);
  return 64;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5 || std::string_view(argv[1]) != "--log" || std::string_view(argv[3]) != "--") return usage();
  std::string log_path = argv[2];
  char** program = argv + 4;

  // Every orphan below the keeper is re-parented to it rather than to init.
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
    int error = errno;
    write_all(kShellFd, "err " + std::to_string(error) + "\n");
    return 70;
  }
  // Whatever runs below the Bridge may stop the keeper. Should the shell then end without a
  // word (killed, or its display gone), the keeper is woken, finds the socket closed and ends
  // the tree all the same. A continue signal does nothing else, so it is harmless whenever it
  // comes (it also comes when the thread that started the keeper ends).
  ::prctl(PR_SET_PDEATHSIG, SIGCONT);
  ::signal(SIGPIPE, SIG_IGN);
  sigset_t watched;
  sigset_t original;
  sigemptyset(&watched);
  for (int sig : {SIGCHLD, SIGTERM, SIGINT, SIGHUP}) sigaddset(&watched, sig);
  ::sigprocmask(SIG_BLOCK, &watched, &original);
  UniqueFd signals(::signalfd(-1, &watched, SFD_CLOEXEC | SFD_NONBLOCK));
  ::fcntl(kShellFd, F_SETFD, FD_CLOEXEC);

  std::optional<BoundedLog> log;
  UniqueFd output_read;
  UniqueFd output_write;
  if (log_path != "-" && log_path != "=") {
    std::array<int, 2> output{};
    if (::pipe2(output.data(), O_CLOEXEC) == 0) {
      output_read = UniqueFd(output[0]);
      output_write = UniqueFd(output[1]);
      log.emplace(log_path);
    }
  }

  Started started = start_program(program, log_path == "=" ? kInheritOutput : output_write.get(), original);
  output_write.reset();
  if (started.pid < 0) {
    write_all(kShellFd, "err " + std::to_string(started.error) + "\n");
    return 127;
  }
  write_all(kShellFd, "ok " + std::to_string(started.pid) + "\n");

  std::optional<fw::proc::ExitStatus> program_status;
  auto note_reaped = [&](pid_t pid, const fw::proc::ExitStatus& status) {
    if (pid == started.pid) program_status = status;
  };
  std::array<char, 65536> buffer{};
  auto relay = [&]() -> bool {  // false at the end of the output
    ssize_t n = ::read(output_read.get(), buffer.data(), buffer.size());
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
    if (n <= 0) return false;
    if (log) log->append(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    return true;
  };

  // Runs until a stop is asked for or the program has ended.
  bool stop = false;
  while (!stop && !program_status) {
    std::array<pollfd, 3> polled{{{kShellFd, POLLIN, 0}, {signals.get(), POLLIN, 0}, {output_read.get(), POLLIN, 0}}};
    if (::poll(polled.data(), output_read ? 3 : 2, -1) < 0) {
      if (errno == EINTR) continue;
      stop = true;
      break;
    }
    if (polled[0].revents != 0) stop = true;  // the shell closed its end, or wrote to ask for the stop
    if (polled[1].revents & POLLIN) {
      signalfd_siginfo info{};
      while (::read(signals.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        if (info.ssi_signo != SIGCHLD) stop = true;
      }
      for (;;) {
        int status = 0;
        pid_t ended = ::waitpid(-1, &status, WNOHANG);
        if (ended <= 0) break;
        note_reaped(ended, WIFSIGNALED(status) ? fw::proc::ExitStatus{128 + WTERMSIG(status), WTERMSIG(status)}
                                               : fw::proc::ExitStatus{WEXITSTATUS(status), std::nullopt});
      }
    }
    if (output_read && (polled[2].revents & (POLLIN | POLLHUP)) && !relay()) output_read.reset();
  }

  fw::proc::end_every_descendant(note_reaped);
  // Every writer of the output is gone now: what is left in the pipe goes to the log.
  if (output_read) {
    ::fcntl(output_read.get(), F_SETFL, O_NONBLOCK);
    for (;;) {
      ssize_t n = ::read(output_read.get(), buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      if (log) log->append(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    }
  }
  if (!program_status) return 128 + SIGKILL;
  return program_status->code;
}
