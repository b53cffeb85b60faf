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

// A setting that cannot be used is never silent: a wrong address would quietly target another
// service, and with it a session meant for a test server. The value is not repeated, since an
// address may carry a password; the setting, its problem and what is used instead are.
void report_unusable(const char* name, const std::string& problem, const std::string& instead) {
  std::fprintf(stderr, "shell: %s %s; using %s\n", name, problem.c_str(), instead.c_str());
}

// One of the shell's settings: an empty value counts as unset, one that is not UTF-8 as well.
std::optional<std::string> setting(const char* name, const EnvReader& env, const std::string& instead) {
  auto value = env(name);
  if (!value || value->empty()) return std::nullopt;
  if (!text::is_valid_utf8(*value)) {
    report_unusable(name, "is not valid UTF-8", instead);
    return std::nullopt;
  }
  return value;
}

std::optional<url::Url> setting_url(const char* name, const EnvReader& env, const std::string& instead) {
  auto value = setting(name, env, instead);
  if (!value) return std::nullopt;
  auto parsed = url::parse(*value);
  if (!parsed) report_unusable(name, "is not an absolute address", instead);
  return parsed;
}

// The origin with "/dashboard" resolved against it, when it can serve as a base.
std::optional<url::Url> home_of(const url::Url& origin) { return url::parse("/dashboard", &origin); }

// Why an address that parses gives no home page: "localhost:8080" reads as the scheme
// "localhost:" followed by a path.
std::string why_no_home(const url::Url& origin) {
  return "reads as the scheme \"" + origin.protocol() + "\" with no host (an address begins with http:// or https://)";
}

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
  const std::string built_in(urls::kBuiltInOrigin);
  auto origin = setting_url("BRANNOWICK_DESKTOP_URL", env, built_in);
  std::optional<url::Url> home = origin ? home_of(*origin) : std::nullopt;
  if (origin && !home) report_unusable("BRANNOWICK_DESKTOP_URL", why_no_home(*origin), built_in);
  if (!origin || !home) {
    origin = url::parse(urls::kBuiltInOrigin);
    if (!origin) broken_invariant("the default origin parses");
    home = home_of(*origin);
    if (!home) broken_invariant("a fixed path joins");
  }
  config.origin = std::move(*origin);
  config.home_url = std::move(*home);
  if (config.origin.host && !config.origin.host->empty()) config.origin_hosts.push_back(*config.origin.host);

  const std::string normal_start = "the normal start (no agenda dump)";
  auto dump = setting("BRANNOWICK_DESKTOP_AGENDA_DUMP", env, normal_start);
  config.agenda_dump_mode = dump && *dump == "1";
  if (dump && !config.agenda_dump_mode) report_unusable("BRANNOWICK_DESKTOP_AGENDA_DUMP", "is not exactly 1", normal_start);
  config.session_override = setting("BRANNOWICK_DESKTOP_SESSION", env, "the session cookie of the pages");
  config.update_feed = setting_url("BRANNOWICK_DESKTOP_UPDATE_FEED", env, "the built-in update feed");
  for (const auto& arg : args) {
    if (arg == "--hidden") {
      config.start_hidden = true;
      break;
    }
  }
  if (auto dir = setting("BRANNOWICK_DESKTOP_USER_DATA", env, "the default data folder")) {
    config.user_data_dir = std::filesystem::path(*dir);
  }
  return config;
}

}  // namespace shell
