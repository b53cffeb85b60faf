#include "launch.h"

#include "session_cookie.h"

#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <utility>

namespace bench {
namespace {

// Both programs get empty data, cache and configuration folders, so neither
// starts from what an earlier round left behind, except for the one shader
// cache they share: a machine that has run WebKit once has it warm, and a cold
// one would have every web process compile the same shaders again.
Environment environment_for(Subject subject, const DisplaySession& session, const std::filesystem::path& scratch,
                            const Stage& stage) {
  Environment environment = inherited_environment();
  session.add_to(environment);
  environment["GDK_BACKEND"] = "x11";
  for (const char* folder : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"}) {
    const auto path = scratch / folder;
    std::filesystem::create_directories(path);
    environment[folder] = path.string();
  }
  environment["MESA_SHADER_CACHE_DIR"] = stage.shader_cache.string();
  if (subject == Subject::shell) {
    const auto user_data = scratch / "user-data";
    std::filesystem::create_directories(user_data);
    environment["BRANNOWICK_DESKTOP_URL"] = stage.service.base_url();
    environment["BRANNOWICK_DESKTOP_USER_DATA"] = user_data.string();
    // Signed in as a user is after an earlier run: by the session cookie in the cookie store,
    // which the agenda's first fetch reads through a tab. The agenda loop then fetches, fills
    // the tray and posts its reminder.
    environment.erase("BRANNOWICK_DESKTOP_SESSION");
    // A paired Bridge, which the set-up step starts (the stand-in beside the staged shell).
    environment["BRANNOWICK_BRIDGE_CONFIG"] = (scratch / "bridge" / "bridge.json").string();
    // An update feed of its own; the first check comes 20 s after start, after the measurement.
    environment["BRANNOWICK_DESKTOP_UPDATE_FEED"] = "https://127.0.0.1:" + std::to_string(stage.service.port()) + "/latest.json";
  }
  // Both write their start-up steps on standard error, into the run's log.
  environment["BRANNOWICK_STARTUP_TRACE"] = "1";
  return environment;
}

std::expected<void, std::string> prepare_shell_folders(const std::filesystem::path& scratch, const Stage& stage) {
  if (auto signed_in = write_session_cookie(scratch / "user-data" / "cookies.sqlite", "127.0.0.1",
                                            stage.service.session_token());
      !signed_in) {
    return signed_in;
  }
  const auto bridge = scratch / "bridge";
  std::filesystem::create_directories(bridge);
  std::ofstream config(bridge / "bridge.json");
  config << "{\"server\": \"" << stage.service.base_url()
         << "\", \"token\": \"bench-token\", \"deviceId\": \"bench-device\", \"deviceName\": \"Bench machine\", "
            "\"robotName\": \"Robo\", \"localAccess\": \"full\"}\n";
  if (!config.flush()) return std::unexpected("cannot write " + (bridge / "bridge.json").string());
  return {};
}

std::vector<std::string> command_for(Subject subject, const Stage& stage) {
  if (subject == Subject::shell) return {stage.shell.string()};
  return {BENCH_BASELINE_PATH, stage.service.url(kContentPath)};
}

std::map<std::string, double> cpu_ms_by_name(const std::vector<ProcessStat>& tree) {
  std::map<std::string, double> by_name;
  const double ms_per_tick = 1000.0 / static_cast<double>(ticks_per_second());
  for (const auto& process : tree) {
    by_name[process.name] += static_cast<double>(process.own_cpu_ticks + process.reaped_children_cpu_ticks) * ms_per_tick;
  }
  return by_name;
}

}  // namespace

std::string_view name_of(Subject subject) { return subject == Subject::shell ? "shell" : "baseline"; }

std::optional<ScratchFolder> ScratchFolder::create() {
  std::string pattern = (std::filesystem::temp_directory_path() / "brannowick-bench-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return std::nullopt;
  return ScratchFolder(pattern);
}

ScratchFolder::ScratchFolder(ScratchFolder&& other) noexcept
    : path_(std::exchange(other.path_, {})), keep_(other.keep_) {}

ScratchFolder::~ScratchFolder() {
  std::error_code ignored;
  if (!path_.empty() && !keep_) std::filesystem::remove_all(path_, ignored);
}

std::unexpected<std::string> Launch::failed(std::string why) {
  scratch.keep();
  return std::unexpected(std::move(why) + " (logs in " + scratch.path().string() + ")");
}

std::expected<Launch, std::string> launch(Subject subject, const Stage& stage) {
  auto scratch = ScratchFolder::create();
  if (!scratch) return std::unexpected("cannot create a scratch folder");
  Launch run{.scratch = std::move(*scratch)};

  auto session = DisplaySession::start(run.scratch.path());
  if (!session) return run.failed(session.error());
  run.session = std::move(*session);
  Environment environment = environment_for(subject, *run.session, run.scratch.path(), stage);
  if (subject == Subject::shell) {
    if (auto prepared = prepare_shell_folders(run.scratch.path(), stage); !prepared) return run.failed(prepared.error());
  }

  stage.beacon.arm();
  run.started = Clock::now();
  auto program = ChildProcess::spawn({.argv = command_for(subject, stage),
                                      .environment = std::move(environment),
                                      .output = run.scratch.path() / "program.log"});
  if (!program) return run.failed(program.error());
  run.program = std::move(*program);

  const auto loaded = stage.beacon.wait_for_load(run.started + kLoadTimeout, [&run] { return run.program->has_exited(); });
  if (!loaded) {
    return run.failed(run.program->has_exited() ? std::string("the program exited before its page loaded")
                                                : std::string("the page did not load in time"));
  }
  run.loaded = *loaded;
  const auto tree = process_tree(run.program->pid());
  run.cpu_at_load = tree_cpu(tree);
  run.cpu_ms_at_load_by_name = cpu_ms_by_name(tree);
  run.page_requested = stage.beacon.page_requested();
  return run;
}

std::expected<void, std::string> warm_up(const Stage& stage) {
  for (Subject subject : {Subject::baseline, Subject::shell}) {
    if (auto run = launch(subject, stage); !run) {
      return std::unexpected("warming up the " + std::string(name_of(subject)) + ": " + run.error());
    }
  }
  return {};
}

// The shell runs its Bridge through the keeper beside it, so the keeper comes along.
std::expected<std::filesystem::path, std::string> stage_shell_with_bridge(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  for (const auto& [from, name] : {std::pair{std::filesystem::path(BRANNOWICK_SHELL_PATH), "brannowick-desktop"},
                                   std::pair{std::filesystem::path(BRANNOWICK_KEEPER_PATH), "brannowick-keeper"},
                                   std::pair{std::filesystem::path(STANDIN_BRIDGE_PATH), "brannowick-bridge"}}) {
    std::error_code error;
    std::filesystem::create_hard_link(from, folder / name, error);
    if (error) std::filesystem::copy_file(from, folder / name, error);
    if (error) return std::unexpected("cannot put " + from.string() + " into " + folder.string() + ": " + error.message());
  }
  return folder / "brannowick-desktop";
}

double milliseconds_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

Spread spread_of(std::vector<double> values) {
  if (values.empty()) return {};
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  const double median = values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
  return {median, values.front(), values.back()};
}

}  // namespace bench
