// The tests run in a child of this process, which adopts and reaps every orphan as a
// desktop session's init does. The container that runs CI has a first process that reaps
// nothing, so without this every killed grandchild of the Bridge would stay a zombie there.
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) return 2;
  pid_t tests = ::fork();
  if (tests < 0) return 2;
  if (tests == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
  }
  for (;;) {
    int status = 0;
    pid_t ended = ::waitpid(-1, &status, 0);
    if (ended < 0 && errno == EINTR) continue;
    if (ended < 0) return 2;
    if (ended == tests) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
}
