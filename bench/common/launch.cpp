#include "launch.h"

#include <stdlib.h>

#include <algorithm>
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
    // Signed in, so the agenda loop fetches, fills the tray and posts its reminder.
    environment["BRANNOWICK_DESKTOP_SESSION"] = "bench-session";
  }
  return environment;
}

std::vector<std::string> command_for(Subject subject, const standin::Service& service) {
  if (subject == Subject::shell) return {BRANNOWICK_SHELL_PATH};
  return {BENCH_BASELINE_PATH, service.url(kContentPath)};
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

  stage.beacon.arm();
  run.started = Clock::now();
  auto program = ChildProcess::spawn({.argv = command_for(subject, stage.service),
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
  run.cpu_at_load = tree_cpu(process_tree(run.program->pid()));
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
