// The update part of the shell's state, the steps an update pass reports, and the texts the
// state turns into.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace updates {

enum class UpdatePhase { Idle, Checking, UpToDate, Downloading, Failed };

struct UpdateState {
  std::optional<std::string> version;  // the version being downloaded
  std::optional<std::string> error;    // why the last pass failed
  UpdatePhase phase = UpdatePhase::Idle;
  std::uint8_t percent = 0;  // a multiple of 5, 0 outside a download
  bool operator==(const UpdateState&) const = default;
};

namespace event {
struct Checking {};
struct Available {
  std::string version;
};
struct UpToDate {};
struct Progress {
  std::uint64_t downloaded = 0;
  std::optional<std::uint64_t> total;
};
struct Failed {
  std::string message;
};
}  // namespace event

using UpdateEvent = std::variant<event::Checking, event::Available, event::UpToDate, event::Progress, event::Failed>;

struct UpdateCheckResult {
  std::string title;
  std::string message;
  bool operator==(const UpdateCheckResult&) const = default;
};

UpdateState reduce_update_state(const UpdateState& current, UpdateEvent event);

// The download's share in percent, rounded down to a multiple of 5; 0 without a known size.
std::uint8_t download_percent(std::uint64_t downloaded, std::optional<std::uint64_t> total);

// The texts of the manual check's result dialog; `running_version` is the program's own.
UpdateCheckResult update_check_result(const UpdateState& state, const std::string& running_version);

}  // namespace updates
