// The Bridge's folder and files. Every call looks at the environment and the files afresh,
// and every failure is silent: the result is simply absent.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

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

// The folder named by BRANNOWICK_BRIDGE_CONFIG's parent, else .brannowick in the home folder
// (home_folder: HOME, else the user database); none when the variable names a root or no home
// folder is known. The empty path is the working folder.
std::optional<std::filesystem::path> bridge_config_dir();

// One Bridge folder, one shell that looks after its Bridge: the Bridge's files are per home
// while each shell's own are per data folder, so two shells on two data folders would both
// start, stop and end the one Bridge. The first shell that asks holds a lock on the folder
// itself until it ends; every other one leaves the Bridge alone.
enum class BridgeFolderHold { Held, HeldElsewhere, Unavailable };
struct BridgeFolderAnswer {
  BridgeFolderHold hold = BridgeFolderHold::Unavailable;
  std::string why;  // Unavailable only
};
// Creates the folder when missing, then takes or keeps the lock. Any thread.
BridgeFolderAnswer hold_bridge_folder();
// For the rest of the run this shell never takes the lock: it cannot tell whether it is the
// only shell of its user, so it leaves the Bridge to the one that can.
void forgo_bridge_folder();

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

// Replaces the content of the regular file `path` (creating it) with `text`; why it could not,
// when it could not. Never blocks on a FIFO or device put in the file's place, and never
// writes through a link put there.
std::expected<void, std::string> write_small_file(const std::filesystem::path& path, std::string_view text);

// The marker that keeps the Bridge paused across starts of the shell, written (its folder
// created when missing) and removed; why not, naming the marker, when that failed. Without a
// Bridge folder there is nothing to write or remove, which is no failure; nor is a marker that
// cannot be written while something the start finds (a link to a file, a folder) stands there.
inline constexpr std::string_view kPausedMarkerText = "Paused from the Brannowick menu bar item.\n";
std::expected<void, std::string> write_pause_marker();
std::expected<void, std::string> remove_pause_marker();

// At most the last kLogTailBytes of the Bridge's log, when they are valid UTF-8.
std::optional<std::string> read_bridge_log_tail();

}  // namespace shell
