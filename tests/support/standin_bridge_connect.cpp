/*
 * Plays the two Bridge commands: both log their arguments first, then pick their output and exit
 * code from an environment variable. The waiver command varies how the same JSON text is printed,
 * while setup either fails with fixed messages or writes a configuration file built from its
 * flags.
 */
#include "standin_bridge_connect.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>

#include <nlohmann/json.hpp>

namespace standin {
namespace {

// A variable that is set but empty counts as unset.
std::string env_or(const char* name, std::string fallback) {
  const char* value = std::getenv(name);
  return value && *value ? std::string(value) : fallback;
}

void record_command(std::span<const std::string> args) {
  const char* config = std::getenv("BRANNOWICK_BRIDGE_CONFIG");
  // The log lives beside the configuration file, so without that path nothing is recorded.
  if (!config || !*config) return;
  std::ofstream log(std::filesystem::path(config).parent_path() / kStandinCommandsLog, std::ios::app);
  log << env_or("BRANNOWICK_BRIDGE_HOST", "");
  for (const auto& arg : args) log << '\t' << arg;
  log << '\n';
}

nlohmann::ordered_json good_waiver() {
  return {{"version", kStandinWaiverVersion},
          {"label", "Files and terminal"},
          {"description", "Your robot works in its folder on this computer."},
          {"points", {"It can read and change files in its work folder.", "It can run commands."}}};
}

// The value after `flag` among the arguments, or nothing.
std::string flag_value(std::span<const std::string> args, std::string_view flag) {
  // Stops one short of the end, so a flag in last place has no value and yields an empty string.
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == flag) return args[i + 1];
  }
  return {};
}

}  // namespace

int run_standin_waiver(std::span<const std::string> args) {
  record_command(args);
  const std::string mode = env_or("STANDIN_BRIDGE_WAIVER", "good");
  auto waiver = good_waiver();
  if (mode == "log-line") {
    std::cout << "bridge: loading waiver texts\n" << waiver.dump() << "\n";
  } else if (mode == "huge") {
    // 4u << 20 is 4,194,304 characters for the description alone.
    waiver["description"] = std::string(4u << 20, 'x');
    std::cout << waiver.dump() << "\n";
  } else if (mode == "unsupported") {
    waiver["unsupported"] = kStandinUnsupported;
    std::cout << waiver.dump() << "\n";
  } else {
    // Serves "good", "failing-exit" and unknown modes; the blank lines and indentation make the
    // reader cope with whitespace around the JSON.
    std::cout << "\n  " << waiver.dump(2) << "\n\n";
  }
  std::cerr << "waiver printed\n";
  // "failing-exit" prints a complete waiver first, so the exit code alone marks the failure.
  return mode == "failing-exit" ? 3 : 0;
}

int run_standin_setup(std::span<const std::string> args) {
  record_command(args);
  // Decided before the configuration path is read, so a failing setup leaves the file untouched.
  if (env_or("STANDIN_BRIDGE_SETUP", "ok") == "fail") {
    std::cout << kStandinSetupFailureOut;
    std::cerr << kStandinSetupFailureErr;
    return 1;
  }
  const char* config = std::getenv("BRANNOWICK_BRIDGE_CONFIG");
  if (!config || !*config) return 2;
  const nlohmann::ordered_json paired{{"server", flag_value(args, "--server")},
                                      {"token", "standin-device-token"},
                                      {"deviceId", "standin-device"},
                                      {"robotName", "Standin Robot"},
                                      {"localAccess", flag_value(args, "--allow")}};
  // The temporary stream closes at the end of this statement, so the file is complete before
  // success is reported.
  std::ofstream(config) << paired.dump() << "\n";
  std::cout << "Paired this computer.\n";
  return 0;
}

}  // namespace standin
