#include "bridge/bridge_commands.h"

#include <sys/socket.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "bridge/bridge_files.h"
#include "bridge/bridge_text.h"
#include "bridge/keeper_guard.h"
#include "fw/own_environment.h"

namespace shell {

std::optional<pid_t> as_process_id(std::uint32_t pid) {
  if (pid <= 1 || pid > static_cast<std::uint32_t>(INT_MAX)) return std::nullopt;
  return static_cast<pid_t>(pid);
}

// Through the keeper as well: whatever a command leaves running (a daemon it forks) is ended
// when it ends, and the keeper's own word says whether the command could start at all.
BridgeCommandResult run_bridge_command(const std::filesystem::path& executable, const std::vector<std::string>& args) {
  const std::string failed = "Could not run the Bridge: ";
  auto keeper = find_bridge_keeper();
  if (!keeper) return std::unexpected(failed + std::string(kKeeperName) + " is not installed");
  for (const auto& program : {executable, *keeper}) {
    if (!std::filesystem::exists(program)) continue;  // a missing Bridge is told by the start below
    if (auto problem = unsafe_program_reason(program)) return std::unexpected(failed + *problem);
  }
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    return std::unexpected(failed + fw::proc::OsError{errno, std::strerror(errno)}.describe());
  }
  fw::proc::UniqueFd ours(pair[0]);
  fw::proc::UniqueFd theirs(pair[1]);
  std::vector<std::string> keeper_args{"--log", "=", "--", executable.string()};
  keeper_args.insert(keeper_args.end(), args.begin(), args.end());
  fw::proc::SpawnOptions options{
      .program = *keeper,
      .args = std::move(keeper_args),
      .env = {{std::string(kBridgeHostVariable), std::string(kBridgeHostValue)}},
      .unset = fw::own_environment_variables(),
      .extra_fds = {{theirs.get(), 3}},
  };
  // Registered while it runs: its tree is its own, and the shell's sweeps leave it be.
  KeeperRegistration registration;
  auto output = fw::proc::run_captured(options, fw::proc::kDefaultCaptureLimit,
                                       [&](pid_t keeper) { registration = KeeperRegistration(keeper); });
  theirs.reset();
  if (!output) return std::unexpected(failed + output.error().describe());
  // The keeper has ended: its one line waits in the socket.
  char word[64] = {};
  ssize_t n = ::recv(ours.get(), word, sizeof word - 1, MSG_DONTWAIT);
  std::string_view line(word, n > 0 ? static_cast<std::size_t>(n) : 0);
  if (line.starts_with("err ")) {
    int code = std::atoi(std::string(line.substr(4)).c_str());
    return std::unexpected(failed + fw::proc::OsError{code, std::strerror(code)}.describe());
  }
  if (!line.starts_with("ok ")) return std::unexpected(failed + std::string(kKeeperName) + " did not answer");
  return std::move(*output);
}

// Not itself a coroutine: GCC 12 destroyed the job's captured arguments twice when the job was
// a temporary of a co_await in a coroutine of its own.
fw::rt::Task<BridgeCommandResult> run_blocking(std::filesystem::path executable, std::vector<std::string> args) {
  return fw::rt::run_blocking([executable = std::move(executable), args = std::move(args)]() -> BridgeCommandResult {
    try {
      return run_bridge_command(executable, args);
    } catch (const std::exception& error) {
      return std::unexpected(std::string("the blocking job failed: ") + error.what());
    }
  });
}

namespace {

struct RecordedBridge {
  bridge::BridgeStatusFile status;
  fw::proc::ProbedProcess process;
};

// The recorded Bridge while it runs. The process is held from the look at it on: should it end
// meanwhile, its id may pass to another program, which must not be taken for it or killed in
// its place.
std::optional<RecordedBridge> recorded_bridge_process() {
  auto status = read_bridge_status();
  if (!status) return std::nullopt;
  auto pid = as_process_id(status->pid);
  if (!pid) return std::nullopt;
  auto process = fw::proc::open_and_probe(*pid);
  if (!process) return std::nullopt;
  // The id may since have passed to another program (after a reboot, say): only a Bridge
  // counts, whoever started it.
  if (!bridge::image_name_matches(process->info.image_name, kBridgeExecutableName)) return std::nullopt;
  return RecordedBridge{std::move(*status), std::move(*process)};
}

}  // namespace

std::optional<bridge::BridgeStatusFile> running_recorded_bridge() {
  auto recorded = recorded_bridge_process();
  if (!recorded) return std::nullopt;
  return std::move(recorded->status);
}

std::optional<bridge::BridgeState> check_recorded_bridge() {
  auto recorded = recorded_bridge_process();
  if (!recorded) return std::nullopt;
  if (recorded->status.host != kBridgeHostValue) return bridge::external_state(recorded->status.service);
  // Started by a shell but not ours: a leftover of a shell that ended without stopping it.
  fw::proc::kill_process_tree(recorded->process.handle);
  return std::nullopt;
}

void kill_process_tree(std::uint32_t pid) {
  if (auto id = as_process_id(pid)) fw::proc::kill_process_tree(*id);
}

}  // namespace shell
