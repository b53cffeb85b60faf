#include "bridge/bridge_commands.h"

#include <climits>
#include <exception>

#include "bridge/bridge_files.h"
#include "bridge/bridge_text.h"

namespace shell {
namespace {

// The status file's pid as a process id; none for values no single process can have
// (0, 1 and anything past pid_t's range, which would wrap to a negative, group-wide id).
std::optional<pid_t> as_process_id(std::uint32_t pid) {
  if (pid <= 1 || pid > static_cast<std::uint32_t>(INT_MAX)) return std::nullopt;
  return static_cast<pid_t>(pid);
}

}  // namespace

BridgeCommandResult run_bridge_command(const std::filesystem::path& executable, const std::vector<std::string>& args) {
  fw::proc::SpawnOptions options{
      .program = executable,
      .args = args,
      .env = {{std::string(kBridgeHostVariable), std::string(kBridgeHostValue)}},
  };
  auto output = fw::proc::run_captured(options);
  if (!output) return std::unexpected("Could not run the Bridge: " + output.error().describe());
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

std::optional<bridge::BridgeState> check_recorded_bridge() {
  auto status = read_bridge_status();
  if (!status) return std::nullopt;
  auto pid = as_process_id(status->pid);
  if (!pid) return std::nullopt;
  auto process = fw::proc::probe_process(*pid);
  if (!process) return std::nullopt;
  if (status->host != kBridgeHostValue) return bridge::external_state(status->service);
  // Started by a shell but not ours: a leftover of a shell that ended without stopping it.
  // The id may since have passed to another program, so only a Bridge is ended.
  if (bridge::image_name_matches(process->image_name, kBridgeExecutableName)) fw::proc::kill_process_tree(*pid);
  return std::nullopt;
}

void kill_process_tree(std::uint32_t pid) {
  if (auto id = as_process_id(pid)) fw::proc::kill_process_tree(*id);
}

}  // namespace shell
