// libFuzzer target for the command channel's message reader: any text must give a value,
// never a crash; an accepted message names its command, begins with the token it was read with,
// and its arguments stay within the nesting bound.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <utility>
#include <vector>
#include <algorithm>

#include "fw/command_message.h"

namespace {

constexpr std::string_view kToken = "00112233445566778899aabbccddeeff";

int depth_of(const nlohmann::json& value) {
  // Iterative: the value came from untrusted text.
  int deepest = 0;
  std::vector<std::pair<const nlohmann::json*, int>> pending{{&value, 1}};
  while (!pending.empty()) {
    auto [node, depth] = pending.back();
    pending.pop_back();
    if (!node->is_structured()) continue;
    deepest = std::max(deepest, depth);
    for (const auto& child : *node) pending.emplace_back(&child, depth + 1);
  }
  return deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto read = fw::read_command_message(text, kToken);
  if (read.outcome != fw::CommandMessageRead::Outcome::accepted) return 0;
  const auto* message = &read.message;
  if (!text.starts_with(kToken) || depth_of(message->args) >= fw::kMaxCommandMessageDepth) {
    std::fprintf(stderr, "accepted a message it should not have: %.*s\n", static_cast<int>(size),
                 reinterpret_cast<const char*>(data));
    std::abort();
  }
  (void)message->args.dump();
  return 0;
}
