// Reading one page message of the command channel. The text comes from any frame of any page,
// so it is bounded before it is parsed and never copied as a tree.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace fw {

// Larger or deeper messages are refused unread. The framework's own calls are a few hundred
// bytes and three levels deep.
inline constexpr std::size_t kMaxCommandMessageBytes = 1 << 20;
inline constexpr int kMaxCommandMessageDepth = 32;

struct CommandMessage {
  std::string command;
  nlohmann::json args;  // an object when the page gave none
};

struct CommandMessageRead {
  enum class Outcome {
    accepted,
    invalid,         // not a command message: "invalid command message"
    not_main_frame,  // names a command, but without the main frame's token; `message` names it
  };
  Outcome outcome = Outcome::invalid;
  CommandMessage message;
};

// The message is `{"token": <text>, "cmd": <text>, "args": <any>}`; only the script in the
// main frame of the webview holds `token`.
CommandMessageRead read_command_message(std::string_view text, std::string_view token);

// 32 hex digits from the system's random source: a secret for a page script's closure.
std::string random_token();

}  // namespace fw
