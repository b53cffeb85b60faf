// The update part of the shell's state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace updates {

enum class UpdatePhase { Idle, Checking, UpToDate, Downloading, Failed };

struct UpdateState {
  std::optional<std::string> version;
  std::optional<std::string> error;
  UpdatePhase phase = UpdatePhase::Idle;
  std::uint8_t percent = 0;  // a multiple of 5
};

}  // namespace updates
