// Running the Bridge's commands, and looking for a Bridge left running by an earlier shell.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bridge/bridge_records.h"
#include "bridge/bridge_state.h"
#include "fw/process.h"
#include "fw/runtime.h"

namespace shell {

// Every Bridge the shell runs is told who started it; a status record whose `host` holds this
// value was written by a Bridge some shell started.
inline constexpr std::string_view kBridgeHostVariable = "BRANNOWICK_BRIDGE_HOST";
inline constexpr std::string_view kBridgeHostValue = "Brannowick";

using BridgeCommandResult = std::expected<fw::proc::CapturedOutput, std::string>;

// Runs the Bridge with `args` to its end, capturing its output. A process that starts is
// never an error, whatever its exit status; one that cannot start gives
// "Could not run the Bridge: {reason}".
BridgeCommandResult run_bridge_command(const std::filesystem::path& executable, const std::vector<std::string>& args);

// The same on the runtime's pool for blocking work, for a task to await.
fw::rt::Task<BridgeCommandResult> run_blocking(std::filesystem::path executable, std::vector<std::string> args);

// The record of bridge-status.json while the process it names is a live Bridge.
std::optional<bridge::BridgeStatusFile> running_recorded_bridge();

// Looks up the Bridge named by bridge-status.json. A live Bridge (by its image name) that no
// shell started is reported (as the External state, with its `service` flag); a live process
// that is not a Bridge counts as none. A live one that a shell started
// but that is not our child is ended, and nothing is reported; so is everything else.
std::optional<bridge::BridgeState> check_recorded_bridge();

// The status file's pid as a process id; none for values no single process can have (0, 1, and
// anything past pid_t's range, which would wrap to a negative, group-wide or all-process id).
std::optional<pid_t> as_process_id(std::uint32_t pid);

// Ends the process and all its descendants; waits for that. Ids that cannot name a single
// other process are ignored.
void kill_process_tree(std::uint32_t pid);

}  // namespace shell
