// The command channel's message reader: what it accepts, and where its bounds lie.
#include <gtest/gtest.h>

#include <string>

#include "fw/command_message.h"

namespace {

using Outcome = fw::CommandMessageRead::Outcome;

constexpr const char* kToken = "00112233445566778899aabbccddeeff";

std::string nested(int depth) {
  return std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']');
}

std::string message(const std::string& args) {
  return std::string(R"({"token":")") + kToken + R"(","cmd":"probe","args":)" + args + "}";
}

TEST(CommandMessage, ReadsOnlyBoundedMessagesThatCarryTheToken) {
  const struct {
    std::string name;
    std::string text;
    Outcome outcome;
  } cases[] = {
      {"plain", message(R"({"action":"back"})"), Outcome::accepted},
      {"no arguments", std::string(R"({"cmd":"probe","token":")") + kToken + "\"}", Outcome::accepted},
      {"deepest accepted", message(nested(fw::kMaxCommandMessageDepth - 1)), Outcome::accepted},
      {"one level too deep", message(nested(fw::kMaxCommandMessageDepth)), Outcome::invalid},
      {"brackets inside text do not nest", message("\"" + std::string(1000, '[') + "\\\"[\""), Outcome::accepted},
      {"too long", message("\"" + std::string(fw::kMaxCommandMessageBytes, 'a') + "\""), Outcome::invalid},
      {"no token", R"({"cmd":"probe","args":{}})", Outcome::not_main_frame},
      {"another token", R"({"cmd":"probe","token":"00112233445566778899aabbccddeefe"})", Outcome::not_main_frame},
      {"token not text", R"({"cmd":"probe","token":1})", Outcome::not_main_frame},
      {"empty token", R"({"cmd":"probe","token":""})", Outcome::not_main_frame},
      {"command not text", std::string(R"({"cmd":1,"token":")") + kToken + "\"}", Outcome::invalid},
      {"not an object", "[\"probe\"]", Outcome::invalid},
      {"not JSON", "probe", Outcome::invalid},
      {"unclosed", message("{"), Outcome::invalid},
  };
  for (const auto& c : cases) {
    const auto read = fw::read_command_message(c.text, kToken);
    EXPECT_EQ(read.outcome, c.outcome) << c.name;
    if (read.outcome != Outcome::invalid) {
      EXPECT_EQ(read.message.command, "probe") << c.name;
    }
  }
  const auto read = fw::read_command_message(message(R"({"action":"back"})"), kToken);
  EXPECT_EQ(read.message.args, (nlohmann::json{{"action", "back"}}));
  EXPECT_EQ(fw::read_command_message(std::string(R"({"cmd":"probe","token":")") + kToken + "\"}", kToken).message.args,
            nlohmann::json::object());
}

TEST(CommandMessage, TokensAreFreshHexText) {
  const std::string first = fw::random_token();
  EXPECT_EQ(first.size(), 32u);
  EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(first, fw::random_token());
}

}  // namespace
