#include "fw/command_message.h"

#include <sys/random.h>

#include <algorithm>
#include <cstdint>

namespace fw {
namespace {

// Whether the nesting of arrays and objects in `text` stays within `limit`. A linear scan
// that knows strings and escapes; everything else about the text is the parser's concern.
bool nesting_within(std::string_view text, int limit) {
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"': in_string = true; break;
      case '[':
      case '{':
        if (++depth > limit) return false;
        break;
      case ']':
      case '}': --depth; break;
      default: break;
    }
  }
  return true;
}

// Compares every byte whatever the first difference, so that the time taken says nothing
// about how much of a guess was right.
bool same_token(std::string_view given, std::string_view token) {
  if (given.size() != token.size() || token.empty()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < token.size(); ++i) {
    difference |= static_cast<unsigned char>(given[i] ^ token[i]);
  }
  return difference == 0;
}

const nlohmann::json* member(const nlohmann::json& object, const char* key) {
  auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

}  // namespace

bool carries_token(std::string_view text, std::string_view token) {
  return same_token(text.substr(0, token.size()), token);
}

CommandMessageRead read_command_message(std::string_view text, std::string_view token) {
  using Outcome = CommandMessageRead::Outcome;
  CommandMessageRead read;
  if (text.size() > kMaxCommandMessageBytes) return read;
  // A frame that is not the main frame's script gets nothing of its text parsed.
  if (!carries_token(text, token)) {
    read.outcome = Outcome::not_main_frame;
    return read;
  }
  const std::string_view body = text.substr(token.size());
  if (!nesting_within(body, kMaxCommandMessageDepth)) return read;
  auto json = nlohmann::json::parse(body, nullptr, false);
  if (!json.is_object()) return read;
  const nlohmann::json* command = member(json, "cmd");
  if (!command || !command->is_string()) return read;
  read.outcome = Outcome::accepted;
  read.message.command = command->get<std::string>();
  read.message.args = nlohmann::json::object();
  if (auto args = json.find("args"); args != json.end()) read.message.args = std::move(*args);
  return read;
}

std::string random_token() {
  unsigned char bytes[16] = {};
  std::size_t filled = 0;
  while (filled < sizeof bytes) {
    const ssize_t got = getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (got > 0) filled += static_cast<std::size_t>(got);
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * sizeof bytes);
  for (unsigned char b : bytes) {
    hex += kDigits[b >> 4];
    hex += kDigits[b & 15];
  }
  return hex;
}

}  // namespace fw
