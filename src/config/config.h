// The shell's start-up configuration, read once from the environment and the command line.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "url/url.h"

namespace shell {

struct ShellConfig {
  url::Url origin;
  url::Url home_url;
  std::vector<std::string> origin_hosts;
  std::optional<std::string> session_override;
  std::optional<url::Url> update_feed;
  std::optional<std::filesystem::path> user_data_dir;
  bool agenda_dump_mode = false;
  bool start_hidden = false;
};

// Reads one environment variable's raw bytes; none when it is absent.
using EnvReader = std::function<std::optional<std::string>(const char* name)>;

// The process environment.
std::optional<std::string> read_process_env(const char* name);

// The variable's value when it is present, valid UTF-8 and not empty. Never trimmed.
std::optional<std::string> nonempty_env_var(const char* name, const EnvReader& env = read_process_env);

// Builds the configuration from the environment and the arguments (the program's path first).
// An unusable value falls back to the default with one line on standard error; a broken
// built-in origin ends the process.
ShellConfig read_shell_config(std::span<const std::string> args, const EnvReader& env = read_process_env);

}  // namespace shell
