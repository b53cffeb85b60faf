// A kill aimed at a process that has ended must never reach the process that got its id next.
// The id is made to pass on for real: in a process-id namespace of the test's own, the next id
// is set to the one just freed.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "fw/process.h"

namespace {

constexpr int kCannotReuse = 77;

enum Fault : int { kSignalReachedTheNewProcess = 10, kTreeKillReachedTheNewProcess = 11, kHandleLost = 12 };

pid_t start_sleeper() {
  pid_t pid = ::fork();
  if (pid == 0) {
    for (;;) ::pause();
  }
  return pid;
}

bool alive(pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) == 0; }

bool set_next_id(pid_t next) {
  int fd = ::open("/proc/sys/kernel/ns_last_pid", O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::string text = std::to_string(next - 1);
  bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return written;
}

// Runs as the first process of a namespace of its own: frees an id, gives it to a new process
// and aims every kind of kill at the old holder.
int first_process() {
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
    return kCannotReuse;
  }
  pid_t old_holder = start_sleeper();
  auto handle = fw::proc::ProcessHandle::open(old_holder);
  auto probed = fw::proc::open_and_probe(old_holder);
  if (!handle || !probed) return kHandleLost;
  ::kill(old_holder, SIGKILL);
  ::waitpid(old_holder, nullptr, 0);
  if (!set_next_id(old_holder)) return kCannotReuse;
  pid_t new_holder = start_sleeper();
  if (new_holder != old_holder) {
    ::kill(new_holder, SIGKILL);
    return kCannotReuse;
  }
  int result = 0;
  if (handle->signal(SIGKILL) || !alive(new_holder)) result = kSignalReachedTheNewProcess;
  if (result == 0) {
    fw::proc::kill_process_tree(probed->handle, std::chrono::milliseconds(200));
    if (!alive(new_holder)) result = kTreeKillReachedTheNewProcess;
  }
  ::kill(new_holder, SIGKILL);
  ::waitpid(new_holder, nullptr, 0);
  return result;
}

TEST(ProcessHandle, AnIdTakenByAnotherProcessIsNeverSignalled) {
  pid_t outer = ::fork();
  ASSERT_GE(outer, 0);
  if (outer == 0) {
    // A process of its own (single-threaded) may enter new namespaces; in them it may set the
    // next id, which the machine's own namespace allows only to root.
    if (::unshare(CLONE_NEWUSER | CLONE_NEWPID | CLONE_NEWNS) != 0) ::_exit(kCannotReuse);
    pid_t first = ::fork();
    if (first == 0) ::_exit(first_process());
    int status = 0;
    if (first < 0 || ::waitpid(first, &status, 0) != first || !WIFEXITED(status)) ::_exit(1);
    ::_exit(WEXITSTATUS(status));
  }
  int status = 0;
  ASSERT_EQ(::waitpid(outer, &status, 0), outer);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == kCannotReuse) GTEST_SKIP() << "this machine lets no test choose a process id";
  EXPECT_NE(WEXITSTATUS(status), kSignalReachedTheNewProcess) << "a signal through the handle killed the id's new holder";
  EXPECT_NE(WEXITSTATUS(status), kTreeKillReachedTheNewProcess) << "the tree kill killed the id's new holder";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
