#include "config/config.h"

#include <cstdio>
#include <cstdlib>

#include "text/utf8.h"
#include "urls/hosts.h"

namespace shell {
namespace {

[[noreturn]] void broken_invariant(const char* message) {
  std::fprintf(stderr, "%s\n", message);
  std::exit(101);
}

std::optional<url::Url> env_url(const char* name, const EnvReader& env) {
  auto value = nonempty_env_var(name, env);
  if (!value) return std::nullopt;
  return url::parse(*value);
}

// The origin with "/dashboard" resolved against it, when it can serve as a base.
std::optional<url::Url> home_of(const url::Url& origin) { return url::parse("/dashboard", &origin); }

}  // namespace

std::optional<std::string> read_process_env(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> nonempty_env_var(const char* name, const EnvReader& env) {
  auto value = env(name);
  if (!value || value->empty() || !text::is_valid_utf8(*value)) return std::nullopt;
  return value;
}

ShellConfig read_shell_config(std::span<const std::string> args, const EnvReader& env) {
  ShellConfig config;

  // An address that parses but takes no path (mailto:, data:) cannot give a home address:
  // it falls back to the built-in origin like one that does not parse.
  auto origin = env_url("BRANNOWICK_DESKTOP_URL", env);
  std::optional<url::Url> home = origin ? home_of(*origin) : std::nullopt;
  if (!origin || !home) {
    origin = url::parse(urls::kBuiltInOrigin);
    if (!origin) broken_invariant("the default origin parses");
    home = home_of(*origin);
    if (!home) broken_invariant("a fixed path joins");
  }
  config.origin = std::move(*origin);
  config.home_url = std::move(*home);
  if (config.origin.host && !config.origin.host->empty()) config.origin_hosts.push_back(*config.origin.host);

  auto dump = nonempty_env_var("BRANNOWICK_DESKTOP_AGENDA_DUMP", env);
  config.agenda_dump_mode = dump && *dump == "1";
  config.session_override = nonempty_env_var("BRANNOWICK_DESKTOP_SESSION", env);
  config.update_feed = env_url("BRANNOWICK_DESKTOP_UPDATE_FEED", env);
  for (const auto& arg : args) {
    if (arg == "--hidden") {
      config.start_hidden = true;
      break;
    }
  }
  if (auto dir = nonempty_env_var("BRANNOWICK_DESKTOP_USER_DATA", env)) config.user_data_dir = std::filesystem::path(*dir);
  return config;
}

}  // namespace shell
