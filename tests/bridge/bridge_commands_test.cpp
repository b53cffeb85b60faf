// The Bridge's commands run to their end with their output captured, and the look-up of a
// recorded Bridge, against real processes.
#include <signal.h>

#include <thread>

#include "bridge/bridge_commands.h"
#include "bridge_fixture.h"

namespace bridge_test {
namespace {

struct Command {
  const char* name;
  std::vector<std::string> args;
  std::vector<std::pair<const char*, const char*>> env;
  int code;
  std::string out_has;
  std::string err_has;
};
void PrintTo(const Command& c, std::ostream* os) { *os << c.name; }

class BridgeCommandTest : public BridgeTest, public ::testing::WithParamInterface<Command> {};

TEST_P(BridgeCommandTest, RunsToTheEndWithBothOutputsCaptured) {
  for (const auto& [name, value] : GetParam().env) setenv(name, value, 1);
  auto exe = shell::find_bridge_executable();
  ASSERT_TRUE(exe);
  auto result = shell::run_bridge_command(*exe, GetParam().args);
  for (const auto& [name, value] : GetParam().env) unsetenv(name);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->status.code, GetParam().code);
  // An empty expectation means the stream stays empty: find("") would match anything.
  if (GetParam().out_has.empty()) {
    EXPECT_EQ(result->out, "");
  } else {
    EXPECT_NE(result->out.find(GetParam().out_has), std::string::npos) << result->out.substr(0, 200);
  }
  if (GetParam().err_has.empty()) {
    EXPECT_EQ(result->err, "");
  } else {
    EXPECT_NE(result->err.find(GetParam().err_has), std::string::npos) << result->err;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Commands, BridgeCommandTest,
    ::testing::Values(
        Command{"waiver", {"waiver", "terminal"}, {}, 0, R"({"version": "2026-1", "label": "Access: terminal")", ""},
        Command{"waiver_huge", {"waiver", "full"}, {{"STANDIN_BRIDGE_WAIVER", "huge"}}, 0, "xxxxxxxx\"", ""},
        Command{"waiver_malformed", {"waiver", "off"}, {{"STANDIN_BRIDGE_WAIVER", "malformed"}}, 0, "loading the waiver", ""},
        Command{"setup_fails",
                {"setup", "123-456", "--server", "http://127.0.0.1:9", "--allow", "full", "--yes", "--foreground"},
                {{"STANDIN_BRIDGE_SETUP", "fail"}}, 2, "Connecting…", "error: the pairing code expired\nhint: ask"},
        Command{"bad_command_line", {"setup", "x"}, {}, 64, "", "usage: brannowick-bridge"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BridgeTest, SetupPairsAndTheConfigurationBecomesUsable) {
  fs::remove(folder_ / "bridge.json");
  ASSERT_FALSE(shell::read_bridge_config());
  auto exe = shell::find_bridge_executable();
  ASSERT_TRUE(exe);
  auto result = shell::run_bridge_command(
      *exe, {"setup", "123-456", "--server", "http://127.0.0.1:9", "--allow", "terminal", "--yes", "--foreground"});
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->status.success());
  auto config = shell::read_bridge_config();
  ASSERT_TRUE(config);
  EXPECT_EQ(config->local_access, "terminal");
  EXPECT_EQ(config->robot_name, "Robo");
}

TEST_F(BridgeTest, CommandThatCannotStartSaysWhy) {
  auto result = shell::run_bridge_command(folder_ / "no-such-bridge", {"waiver", "off"});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Could not run the Bridge: No such file or directory (os error 2)");
  std::ofstream(folder_ / "not-executable") << "#!/bin/sh\n";
  result = shell::run_bridge_command(folder_ / "not-executable", {});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Could not run the Bridge: Permission denied (os error 13)");
}

// A status record that names a live process which is not a Bridge (its id reused, after a
// reboot say): nothing is ended and nothing is reported, whoever is named as its starter. The
// ids that can name no single process are checked in BridgeProcessIds.
TEST_F(BridgeTest, RecordedIdOfAnotherProgramIsLeftAlone) {
  auto sleeper = fw::proc::spawn({.program = "/bin/sleep", .args = {"30"}});
  ASSERT_TRUE(sleeper);
  for (const char* host : {R"("Brannowick")", "null"}) {
    std::ofstream(folder_ / "bridge-status.json") << R"({"pid":)" << *sleeper << R"(,"host":)" << host << "}";
    EXPECT_EQ(shell::check_recorded_bridge(), std::nullopt) << host;
    EXPECT_TRUE(running(*sleeper)) << host;
  }
  ::kill(*sleeper, SIGKILL);
  (void)fw::proc::wait_for_exit(*sleeper);
}

}  // namespace
}  // namespace bridge_test

namespace bridge_test {
namespace {

// Both streams far fuller than a pipe holds: read side by side without a stall, kept up to
// the limit, the rest read and dropped so the command still runs to its end.
TEST(ProcessCapture, BothStreamsAreDrainedAndBounded) {
  constexpr std::size_t kLimit = 1024 * 1024;
  auto result = fw::proc::run_captured(
      {.program = "/bin/sh", .args = {"-c", "head -c 3000000 /dev/zero >&2; head -c 3000000 /dev/zero; exit 7"}}, kLimit);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status.code, 7);
  EXPECT_EQ(result->out.size(), kLimit);
  EXPECT_EQ(result->err.size(), kLimit);
  EXPECT_TRUE(result->out_truncated);
  EXPECT_TRUE(result->err_truncated);
}

}  // namespace
}  // namespace bridge_test

namespace bridge_test {
namespace {

// Every process carrying `mark` in its environment.
std::vector<pid_t> marked_processes(const std::string& mark) {
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::string name = entry.path().filename().string();
    if (name.empty() || !std::ranges::all_of(name, [](char c) { return c >= '0' && c <= '9'; })) continue;
    pid_t pid = std::stoi(name);
    if (!running(pid)) continue;
    if (read_text(entry.path() / "environ").find(mark) != std::string::npos) found.push_back(pid);
  }
  return found;
}

// A tree that forks as fast as it can while it is ended: nothing of it may survive.
TEST(ProcessTree, EndsATreeThatIsForkingAllTheTime) {
  const std::string value = "storm-" + std::to_string(::getpid());
  const std::string mark = "I14_TREE_MARK=" + value;
  auto root = fw::proc::spawn({.program = "/bin/sh",
                               .args = {"-c", "i=0; while [ $i -lt 3000 ]; do sleep 60 & i=$((i+1)); done; wait"},
                               .env = {{"I14_TREE_MARK", value}}});
  ASSERT_TRUE(root);
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (fw::proc::descendants(*root).size() < 50 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  fw::proc::kill_process_tree(*root);
  auto status = fw::proc::wait_for_exit(*root);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->signal, SIGKILL);
  EXPECT_EQ(marked_processes(mark), std::vector<pid_t>{});
  for (pid_t pid : marked_processes(mark)) ::kill(pid, SIGKILL);
}

}  // namespace
}  // namespace bridge_test
