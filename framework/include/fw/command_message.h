// Reading one page message of the command channel. The text comes from any frame of any page,
// so it is bounded and its token checked before anything of it is parsed, and it is never
// copied as a tree.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace fw {

// Larger or deeper messages are refused unread. The framework's own calls are a few hundred
// bytes and three levels deep.
inline constexpr std::size_t kMaxCommandMessageBytes = 4096;
inline constexpr int kMaxCommandMessageDepth = 32;

struct CommandMessage {
  std::string command;
  nlohmann::json args;  // an object when the page gave none
};

struct CommandMessageRead {
  enum class Outcome {
    accepted,
    invalid,         // not a command message: "invalid command message"
    not_main_frame,  // does not begin with the main frame's token: refused before it is parsed
  };
  Outcome outcome = Outcome::invalid;
  CommandMessage message;
};

// The message is the webview's token followed by `{"cmd": <text>, "args": <any>}`; only the
// script in the main frame of the webview holds the token.
CommandMessageRead read_command_message(std::string_view text, std::string_view token);
// Whether the text begins with the token; compared in a time that says nothing of a guess.
bool carries_token(std::string_view text, std::string_view token);

// 32 hex digits from the system's random source: a secret for a page script's closure.
std::string random_token();

// How many messages one webview's own script may send: a burst of `kMessageBurst`, then one
// each `kMessageInterval` (ten a second). A person clicking the header stays far below it; what
// is over it is refused unread.
inline constexpr int kMessageBurst = 20;
inline constexpr std::chrono::milliseconds kMessageInterval{100};

}  // namespace fw
