// The stand-in Bridge's `waiver` and `setup` commands, chosen by the test through the
// environment the shell hands down to every Bridge command:
//
//   STANDIN_BRIDGE_WAIVER  good (default) | log-line | huge | unsupported | failing-exit
//   STANDIN_BRIDGE_SETUP   ok (default) | fail
//
// Each command appends one line to `standin-commands.log` in the Bridge folder: the value of
// BRANNOWICK_BRIDGE_HOST, then every argument, separated by tabs.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace standin {

inline constexpr std::string_view kStandinWaiverVersion = "standin-w1";
inline constexpr std::string_view kStandinUnsupported = "Files and terminal access is not available on this computer.";
inline constexpr std::string_view kStandinCommandsLog = "standin-commands.log";
// What a failing setup prints: four lines on standard output (one blank), two on standard
// error; the shell shows the last three that are not blank.
inline constexpr std::string_view kStandinSetupFailureOut = "checking code\ncontacting server\n\nserver said: code expired\n";
inline constexpr std::string_view kStandinSetupFailureErr = "error: pairing failed\nhint: start over from the menu\n";

// `args` are the command's arguments after the program name, the command word first.
int run_standin_waiver(std::span<const std::string> args);
// A successful setup writes the configuration file named by BRANNOWICK_BRIDGE_CONFIG.
int run_standin_setup(std::span<const std::string> args);

}  // namespace standin
