// The tests run below this process, which adopts and reaps every orphan as a desktop session's
// init does. The container that runs CI has a first process that reaps nothing, so without this
// every killed grandchild of the Bridge would stay a zombie there.
//
// Each test runs in a process of its own, as under ctest, also when the binary is run directly:
// a shell's tray and its bus names are per process, so a second shell in one process would
// meet the first one's.
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace {

constexpr char kAloneVariable[] = "BRANNOWICK_TEST_ALONE";

// Reaps every child until `wanted` ends; gives its exit code as a shell would.
int reap_until(pid_t wanted) {
  for (;;) {
    int status = 0;
    pid_t ended = ::waitpid(-1, &status, 0);
    if (ended < 0 && errno == EINTR) continue;
    if (ended < 0) return 2;
    if (ended == wanted) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
}

pid_t start_self(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t child = ::fork();
  if (child == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::setenv(kAloneVariable, "1", 1);
    ::execv("/proc/self/exe", argv.data());
    ::_exit(127);
  }
  return child;
}

// The full names of the tests the arguments select, from the binary's own list.
std::vector<std::string> selected_tests(std::vector<std::string> args) {
  args.push_back("--gtest_list_tests");
  int out[2];
  if (::pipe(out) != 0) return {};
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t child = ::fork();
  if (child == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::close(out[0]);
    ::close(out[1]);
    ::setenv(kAloneVariable, "1", 1);
    ::execv("/proc/self/exe", argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  reap_until(child);
  std::vector<std::string> names;
  std::string suite;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + at, end - at);
    at = end + 1;
    if (line.empty()) continue;
    std::string_view word = line.substr(0, line.find_first_of(" #"));
    if (line.front() != ' ') {
      suite = std::string(word);
    } else {
      word = line.substr(2);
      word = word.substr(0, word.find_first_of(" #"));
      names.push_back(suite + std::string(word));
    }
  }
  return names;
}

}  // namespace

int main(int argc, char** argv) {
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) return 2;
  std::vector<std::string> args(argv, argv + argc);
  bool alone = std::getenv(kAloneVariable) != nullptr;
  bool listing = false;
  for (const auto& arg : args) listing = listing || arg == "--gtest_list_tests";
  if (alone || listing) {
    pid_t tests = ::fork();
    if (tests < 0) return 2;
    if (tests == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      ::testing::InitGoogleTest(&argc, argv);
      return RUN_ALL_TESTS();
    }
    return reap_until(tests);
  }

  std::vector<std::string> failed;
  auto names = selected_tests(args);
  for (const auto& name : names) {
    std::vector<std::string> one;
    for (const auto& arg : args) {
      if (!arg.starts_with("--gtest_filter")) one.push_back(arg);
    }
    one.push_back("--gtest_filter=" + name);
    pid_t child = start_self(one);
    if (child < 0 || reap_until(child) != 0) failed.push_back(name);
  }
  std::printf("\n%zu tests, each in a process of its own; %zu failed\n", names.size(), failed.size());
  for (const auto& name : failed) std::printf("  FAILED %s\n", name.c_str());
  return failed.empty() ? 0 : 1;
}
