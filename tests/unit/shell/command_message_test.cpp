// The command channel's message reader: what it accepts, and where its bounds lie.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "fw/command_message.h"
#include "plan/token_bucket.h"

namespace {

using Outcome = fw::CommandMessageRead::Outcome;

constexpr const char* kChannelToken = "00112233445566778899aabbccddeeff";

// A depth of 2 gives "[[]]", so the result is valid JSON whose innermost array is empty.
std::string nested(int depth) {
  return std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']');
}

// The token is followed by the JSON object with no separator. The args go in as raw JSON text, so
// a caller can pass "{" and get a message that breaks off.
std::string message(const std::string& args) { return std::string(kChannelToken) + R"({"cmd":"probe","args":)" + args + "}"; }

TEST(CommandMessage, ReadsOnlyBoundedMessagesThatBeginWithTheToken) {
  // Measuring the message with an empty text value gives the cost of the token, the envelope and
  // both quotes; filling the rest with letters lands exactly on the byte limit. The "too long"
  // case adds one space, which JSON allows there, so length alone can refuse it.
  const std::string longest_args = "\"" + std::string(fw::kMaxCommandMessageBytes - message("\"\"").size(), 'a') + "\"";
  // The object around the args counts as one nesting level, so the deepest accepted args have one
  // level less than the limit. The other token differs from the real one in its last character
  // alone.
  const struct {
    std::string name;
    std::string text;
    Outcome outcome;
  } cases[] = {
      {"plain", message(R"({"action":"back"})"), Outcome::accepted},
      {"no arguments", std::string(kChannelToken) + R"({"cmd":"probe"})", Outcome::accepted},
      {"deepest accepted", message(nested(fw::kMaxCommandMessageDepth - 1)), Outcome::accepted},
      {"one level too deep", message(nested(fw::kMaxCommandMessageDepth)), Outcome::invalid},
      {"brackets inside text do not nest", message("\"" + std::string(1000, '[') + "\\\"[\""), Outcome::accepted},
      {"longest accepted", message(longest_args), Outcome::accepted},
      {"one byte too long", message(longest_args + " "), Outcome::invalid},
      // Without the token nothing is parsed: the reader cannot tell these apart, nor name a command.
      {"no token", R"({"cmd":"probe","args":{}})", Outcome::not_main_frame},
      {"token inside the JSON", std::string(R"({"token":")") + kChannelToken + R"(","cmd":"probe"})", Outcome::not_main_frame},
      {"another token", std::string("00112233445566778899aabbccddeefe") + R"({"cmd":"probe"})", Outcome::not_main_frame},
      {"the token cut short", std::string(kChannelToken).substr(0, 31), Outcome::not_main_frame},
      {"empty", "", Outcome::not_main_frame},
      {"the token alone", kChannelToken, Outcome::invalid},
      {"command not text", std::string(kChannelToken) + R"({"cmd":1})", Outcome::invalid},
      {"not an object", std::string(kChannelToken) + "[\"probe\"]", Outcome::invalid},
      {"not JSON", std::string(kChannelToken) + "probe", Outcome::invalid},
      {"unclosed", message("{"), Outcome::invalid},
  };
  for (const auto& c : cases) {
    const auto read = fw::read_command_message(c.text, kChannelToken);
    EXPECT_EQ(read.outcome, c.outcome) << c.name;
    // The command stays empty for an outcome other than accepted, so a caller cannot pick up a
    // name from a refused message.
    EXPECT_EQ(read.message.command, read.outcome == Outcome::accepted ? "probe" : "") << c.name;
  }
  const auto read = fw::read_command_message(message(R"({"action":"back"})"), kChannelToken);
  EXPECT_EQ(read.message.args, (nlohmann::json{{"action", "back"}}));
  // Missing args read as an empty object, not as null.
  EXPECT_EQ(fw::read_command_message(std::string(kChannelToken) + R"({"cmd":"probe"})", kChannelToken).message.args,
            nlohmann::json::object());
}

// A burst of twenty at once, then ten a second; a quiet spell earns the burst back, no more.
TEST(CommandMessage, BudgetAllowsABurstThenTenASecond) {
  using namespace std::chrono_literals;
  plan::TokenBucket budget{fw::kMessageBurst, fw::kMessageInterval};
  const auto start = std::chrono::steady_clock::time_point{} + 1h;
  // Asks several times at one instant and counts the grants. The time is passed in, so the test
  // never waits.
  auto taken_at = [&](std::chrono::steady_clock::time_point when, int asked) {
    int taken = 0;
    for (int i = 0; i < asked; ++i) taken += budget.take(when) ? 1 : 0;
    return taken;
  };
  EXPECT_EQ(taken_at(start, 100), 20);
  // These refused asks must not reset the refill: half an interval has passed here, and the token
  // due at 100ms still arrives.
  EXPECT_EQ(taken_at(start + 50ms, 10), 0);
  EXPECT_EQ(taken_at(start + 100ms, 10), 1);
  // One second since the last grant is ten intervals of 100ms, hence ten tokens.
  EXPECT_EQ(taken_at(start + 1100ms, 100), 10);
  EXPECT_EQ(taken_at(start + 1h + 1100ms, 100), 20);
}

// The size matches the 32 characters the reader tests use as their token.
TEST(CommandMessage, TokensAreFreshHexText) {
  const std::string first = fw::random_token();
  EXPECT_EQ(first.size(), 32u);
  EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(first, fw::random_token());
}

}  // namespace
