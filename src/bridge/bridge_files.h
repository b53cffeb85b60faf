// The Bridge's folder and files. Every call looks at the environment and the files afresh,
// and every failure is silent: the result is simply absent.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "bridge/bridge_records.h"
#include "fw/process.h"

namespace shell {

inline constexpr std::string_view kBridgeConfigVariable = "BRANNOWICK_BRIDGE_CONFIG";
inline constexpr std::string_view kBridgeExecutableName = "brannowick-bridge";
// The keeper every Bridge process runs under, beside the shell as the Bridge is.
inline constexpr std::string_view kKeeperName = "brannowick-keeper";
// What the menu says when the Bridge program could be swapped by someone else.
inline constexpr std::string_view kUnsafeBridgeNotice = "Not started: others can change the Bridge";
inline constexpr std::string_view kBridgeLogName = "bridge-app.log";
inline constexpr std::string_view kPausedMarkerName = "desktop-paused";
inline constexpr std::string_view kStatusFileName = "bridge-status.json";
// A smaller file is not a Bridge build (an empty placeholder, a stub left by a failed copy).
inline constexpr std::uintmax_t kMinBridgeExecutableBytes = 1'048'576;
// The Bridge's JSON files are a few hundred bytes; anything far larger is not theirs.
inline constexpr std::size_t kMaxBridgeJsonBytes = 1024 * 1024;
// Only this much of the log's end is read for the notice after an early crash.
inline constexpr std::size_t kLogTailBytes = 4096;

// The folder named by BRANNOWICK_BRIDGE_CONFIG's parent, else ~/.brannowick; none when the
// variable names a root or neither it nor HOME is set. The empty path is the working folder.
std::optional<std::filesystem::path> bridge_config_dir();

// A file of the Bridge folder; none without a folder.
std::optional<std::filesystem::path> bridge_file(std::string_view name);

std::optional<nlohmann::json> read_json_file(const std::optional<std::filesystem::path>& path);
std::optional<bridge::BridgeConfig> read_bridge_config();
std::optional<bridge::BridgeStatusFile> read_bridge_status();

// The Bridge executable beside the shell's own, when it is a regular file of at least
// kMinBridgeExecutableBytes (links followed).
std::optional<std::filesystem::path> find_bridge_executable();
std::optional<std::filesystem::path> find_bridge_executable_in(const std::filesystem::path& dir);

// The keeper beside the shell's executable, when it is there and may be run.
std::optional<std::filesystem::path> find_bridge_keeper();

// Why `program` must not be run, if it must not: it, or the program a link leads to, can be
// written by its group or by others or belongs to another user than this one or root, or a
// folder on its way can be written by its group or by others (without the sticky bit) or
// belongs to another user. Whoever can change it could run anything as this user with the robot's access.
std::optional<std::string> unsafe_program_reason(const std::filesystem::path& program);

// `path` opened for appending (created with its folders when missing, never truncated);
// none when it cannot be, is a link, or is not a regular file.
std::optional<fw::proc::UniqueFd> open_bridge_log(const std::filesystem::path& path);

// Replaces the content of the regular file `path` (creating it) with `text`; false when it
// cannot. Never blocks on a FIFO or device put in the file's place, and never writes through a
// link put there.
bool write_small_file(const std::filesystem::path& path, std::string_view text);

// At most the last kLogTailBytes of the Bridge's log, when they are valid UTF-8.
std::optional<std::string> read_bridge_log_tail();

}  // namespace shell
