// The Bridge part of the shell's state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace bridge {

// The Bridge's state as the menus show it. `Unknown` shows no Bridge rows.
struct BridgeState {
  enum class Kind { Unknown, NotIncluded, NotConnected, Connecting, Running, Paused, External, Message };
  Kind kind = Kind::Unknown;
  std::string message;   // Kind::Message only
  bool service = false;  // Kind::External only: a background service rather than a terminal

  friend bool operator==(const BridgeState&, const BridgeState&) = default;
};

inline BridgeState state_of(BridgeState::Kind kind) { return {kind, {}, false}; }
inline BridgeState message_state(std::string text) { return {BridgeState::Kind::Message, std::move(text), false}; }
inline BridgeState external_state(bool service) { return {BridgeState::Kind::External, {}, service}; }

struct BridgeControl {
  BridgeState bridge_state;
  std::optional<std::uint32_t> child_pid;
  std::uint64_t spawn_generation = 0;
  // The keeper that holds the current child's whole tree, until its watcher has seen it end.
  std::optional<std::uint32_t> keeper_pid;
  // A stop of the current child was asked for: its end is expected, not a crash.
  bool stop_requested = false;
  // Raised by every stop; a start that sees it change while it ran was overtaken by a stop
  // (a pause or the shell's exit) and ends what it started at once.
  std::uint64_t stop_count = 0;
  // A pause whose marker could not be stored holds in memory only: no start of this run
  // starts the Bridge again until a resume.
  bool paused_for_this_run = false;
};

}  // namespace bridge
