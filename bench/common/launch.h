// The shell or the baseline started under an Xvfb display and a session bus of
// its own, with empty data, cache and configuration folders, up to the moment
// its first page has loaded.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "child_process.h"
#include "display_session.h"
#include "load_beacon.h"
#include "process_tree.h"
#include "standin_service.h"

namespace bench {

enum class Subject { shell, baseline };

std::string_view name_of(Subject subject);

// A fresh folder for one program's data, caches and logs; removed unless a
// run failed, so its logs can be read.
class ScratchFolder {
 public:
  static std::optional<ScratchFolder> create();
  ScratchFolder(ScratchFolder&& other) noexcept;
  ScratchFolder& operator=(ScratchFolder&&) = delete;
  ~ScratchFolder();
  const std::filesystem::path& path() const { return path_; }
  void keep() { keep_ = true; }

 private:
  explicit ScratchFolder(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
  bool keep_ = false;
};

// What every run of either program shares.
struct Stage {
  standin::Service& service;
  LoadBeacon& beacon;
  std::filesystem::path shader_cache;
  // The shell's executable in a folder of its own with a stand-in Bridge beside it, where the
  // shell looks for its Bridge.
  std::filesystem::path shell;
};

// Links (or else copies) the shell and the stand-in Bridge into `folder`; gives the shell's
// path there.
std::expected<std::filesystem::path, std::string> stage_shell_with_bridge(const std::filesystem::path& folder);

// A program started and showing its page. Members end in reverse order: the
// program, then its display and bus, then its folder.
struct Launch {
  ScratchFolder scratch;
  std::unique_ptr<DisplaySession> session;
  std::unique_ptr<ChildProcess> program;
  Clock::time_point started;
  Clock::time_point loaded;
  std::optional<Clock::time_point> page_requested;
  TreeCpu cpu_at_load;
  std::map<std::string, double> cpu_ms_at_load_by_name;  // which processes the CPU went to

  // An error that keeps the folder, for its logs.
  std::unexpected<std::string> failed(std::string why);
};

inline constexpr auto kLoadTimeout = std::chrono::seconds(60);

std::expected<Launch, std::string> launch(Subject subject, const Stage& stage);

// One untimed start of each program fills the shared shader cache.
std::expected<void, std::string> warm_up(const Stage& stage);

double milliseconds_between(Clock::time_point from, Clock::time_point to);

struct Spread {
  double median = 0;
  double low = 0;
  double high = 0;
};

Spread spread_of(std::vector<double> values);

}  // namespace bench
