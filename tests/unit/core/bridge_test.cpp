/*
 * Checks the pure parts of the Bridge support: reading its config and status records, shortening
 * its log, matching its image name and building its menu rows. Record tests go through two steps,
 * parse_json_text and then a record parser, and see one optional result. Menu tests pass a state
 * and an optional config to bridge_menu_items and flatten the rows to strings, so that a whole
 * menu can be compared at once. Inputs are literals or strings built in the tests.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bridge/bridge_menu.h"
#include "bridge/bridge_records.h"
#include "bridge/bridge_text.h"

namespace {

using bridge::BridgeConfig;
using bridge::BridgeState;
using Kind = bridge::BridgeState::Kind;
using tray::FixedCommand;

// An empty result means that either the text was no acceptable JSON or the record was refused; the
// tables do not tell the two apart.
std::optional<BridgeConfig> config_of(const std::string& text) {
  auto value = bridge::parse_json_text(text);
  if (!value) return std::nullopt;
  return bridge::parse_bridge_config(*value);
}

// Joins the steps as config_of does, so a refused text and a refused record both end as nullopt.
std::optional<bridge::BridgeStatusFile> status_of(const std::string& text) {
  auto value = bridge::parse_json_text(text);
  if (!value) return std::nullopt;
  return bridge::parse_bridge_status(*value);
}

// Required keys refuse the record when missing, empty or of the wrong type, while optional ones
// fall back: an empty deviceName gives "This computer" and the number 7 as robotName gives "Your
// robot". A single space is not empty and stays. Access words are case-sensitive, so "Full"
// becomes "off", and of a repeated key the last value counts. In the raw string \xff is four
// characters, an escape that JSON does not have, so the whole text is refused rather than only
// that name.
TEST(BridgeConfigFile, RequiredKeysAndDefaults) {
  struct Case {
    std::string text;
    std::optional<BridgeConfig> expected;
  };
  const std::string keys = R"("server":"https://s","token":"t","deviceId":"d")";
  const std::vector<Case> cases{
      {"{" + keys + "}", BridgeConfig{"https://s", "This computer", "Your robot", "off"}},
      {"{" + keys + R"(,"deviceName":"","robotName":"Robo","localAccess":"terminal"})",
       BridgeConfig{"https://s", "This computer", "Robo", "terminal"}},
      {"{" + keys + R"(,"deviceName":" ","robotName":7,"localAccess":"Full"})",
       BridgeConfig{"https://s", " ", "Your robot", "off"}},
      {"{" + keys + R"(,"localAccess":"full","localAccess":"off"})", BridgeConfig{"https://s", "This computer", "Your robot", "off"}},
      {R"({"server":"","token":"t","deviceId":"d"})", std::nullopt},
      {R"({"server":"s","deviceId":"d"})", std::nullopt},
      {R"({"server":"s","token":"t","deviceId":5})", std::nullopt},
      {R"(["s","t","d"])", std::nullopt},
      {"\xEF\xBB\xBF{" + keys + "}", std::nullopt},
      {"{" + keys + "} x", std::nullopt},
      {"{" + keys + "}\n\t \r\n", BridgeConfig{"https://s", "This computer", "Your robot", "off"}},
      {"{" + keys + R"(,"robotName":"\xff"})", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(config_of(c.text), c.expected) << c.text;
}

// The pid must be an integer from 0 to 4294967295, the largest 32-bit unsigned value; one more, a
// negative number, 123.0 and a quoted number are refused. Null is accepted for permissionApp but
// not for service, and the unknown key x is ignored. The array form fills fields by position and
// may stop early, as [123,true] does, but a sixth element is refused because the record has five
// fields.
TEST(BridgeStatusRecord, ObjectAndArrayFormsAndTheirFailures) {
  struct Case {
    std::string text;
    std::optional<bridge::BridgeStatusFile> expected;
  };
  const std::vector<Case> cases{
      {R"({"pid":123})", bridge::BridgeStatusFile{123, false, {}, {}, {}}},
      {R"([123,true])", bridge::BridgeStatusFile{123, true, {}, {}, {}}},
      {R"({"pid":4294967295,"host":"Brannowick","missingPermissions":["a"],"permissionApp":null,"x":[1]})",
       bridge::BridgeStatusFile{4294967295u, false, "Brannowick", std::vector<std::string>{"a"}, {}}},
      {R"({"pid":"123"})", std::nullopt},
      {R"({"pid":123.0})", std::nullopt},
      {R"({"pid":-1})", std::nullopt},
      {R"({"pid":4294967296})", std::nullopt},
      {R"({"pid":1,"service":null})", std::nullopt},
      {R"({"pid":1,"missingPermissions":[null]})", std::nullopt},
      {R"({"service":true})", std::nullopt},
      {R"([1,false,null,null,null,null])", std::nullopt},
      {R"(123)", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(status_of(c.text), c.expected) << c.text;
}

// A parser that recurses per bracket could exhaust the stack on 100000 levels, so the text must be
// turned away by its depth first.
TEST(BridgeJsonText, DeepNestingIsRefusedBeforeParsing) {
  std::string deep(100000, '[');
  deep += std::string(100000, ']');
  EXPECT_EQ(bridge::parse_json_text(deep), std::nullopt);
  // Exactly kMaxJsonDepth levels must still parse, which makes the limit inclusive.
  std::string fine(bridge::kMaxJsonDepth, '[');
  fine += std::string(bridge::kMaxJsonDepth, ']');
  EXPECT_NE(bridge::parse_json_text(fine), std::nullopt);
  // Brackets inside strings are text, not nesting.
  EXPECT_NE(bridge::parse_json_text(R"({"a":")" + std::string(1000, '[') + R"("})"), std::nullopt);
}

// Blank lines do not use up the count: asking for 3 lines reaches back past two blank ones to "a",
// whose carriage return is trimmed as white space.
TEST(BridgeTailLines, KeepsTheLastNonBlankLinesTrimmedAtTheirEnd) {
  const std::string text = "a\r\n\nb  \n   \nc\n";
  EXPECT_EQ(bridge::tail_lines(text, 3), "a\nb\nc");
  EXPECT_EQ(bridge::tail_lines(text, 1), "c");
  // Unicode spaces count as white space too: a line holding only U+3000 is blank, and the next
  // case loses U+00A0 and U+2003 at its end but keeps its leading spaces.
  EXPECT_EQ(bridge::tail_lines(" \t\n\u3000\n", 2), "");
  EXPECT_EQ(bridge::tail_lines("  lead kept\u00a0\u2003", 1), "  lead kept");
  EXPECT_EQ(bridge::tail_lines("last without feed", 5), "last without feed");
}

// The notice comes from the last non-blank line. One bracketed prefix is dropped, whatever it
// holds, so "[a] [b] text" keeps "[b] text". With no closing bracket, or nothing after it, the
// line stays, because otherwise the user would see an empty notice. A log without text gives the
// fixed sentence.
TEST(BridgeLogNotice, DropsALeadingTimeStampOnly) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"[12:00:00] started\n[12:00:09] fatal: no network\n", "fatal: no network"},
      {"plain last line\n\n", "plain last line"},
      {"[no close bracket\n", "[no close bracket"},
      {"[a] [b] text", "[b] text"},
      {"[only stamp] \n", "[only stamp]"},
      {"[stamp] ", "[stamp]"},
      {"", "The Bridge stopped"},
      {"\n \n", "The Bridge stopped"},
  };
  for (const auto& [log, notice] : cases) EXPECT_EQ(bridge::log_notice(log), notice) << log;
}

// Both slash and backslash end the directory part, and the rest must match in full, so a longer or
// shorter name fails. The letter é is outside ASCII and is not folded to e.
TEST(BridgeImageName, MatchesTheFileNameIgnoringAsciiCase) {
  const std::vector<std::pair<std::string, bool>> cases{
      {"brannowick-bridge", true},       {"BRANNOWICK-BRIDGE", true},
      {"/opt/x/brannowick-bridge", true}, {"C:\\x\\brannowick-bridge", true},
      {"brannowick-bridge.old", false},  {"brannowick-brid", false},
      {"brannowick-bridgé", false},      {"", false},
  };
  for (const auto& [name, matches] : cases) EXPECT_EQ(bridge::image_name_matches(name, "brannowick-bridge"), matches) << name;
}

// Rows as one text each: "label" for an enabled item with its command id after " -> ",
// "(label)" for a disabled one, "---" for a separator.
std::vector<std::string> describe(const std::vector<tray::TrayMenuEntry>& rows) {
  std::vector<std::string> out;
  for (const auto& row : rows) {
    if (std::holds_alternative<tray::TraySeparator>(row)) {
      out.push_back("---");
    } else if (const auto* item = std::get_if<tray::TrayItem>(&row)) {
      // Joining label and command id makes a row fail when the right label carries the wrong
      // command.
      out.push_back(item->command ? item->label + " -> " + tray::tray_command_id(*item->command) : "(" + item->label + ")");
    }
  }
  return out;
}

// The default state and NotIncluded give no rows, not even a separator; every other state here
// ends with one. Without a config the name falls back to "Your robot" and the access text after
// the dot is empty. Paused and stopped states differ in label but share the bridge-resume command.
TEST(BridgeMenuItems, RowsPerState) {
  const BridgeConfig config{"s", "d", "Robo", "terminal"};
  struct Case {
    BridgeState state;
    std::optional<BridgeConfig> config;
    std::vector<std::string> rows;
  };
  const std::vector<Case> cases{
      {BridgeState{}, config, {}},
      {bridge::state_of(Kind::NotIncluded), config, {}},
      {bridge::state_of(Kind::NotConnected), std::nullopt, {"Let Your Robot Use This PC… -> bridge-set-up", "---"}},
      {bridge::state_of(Kind::Connecting), std::nullopt, {"(Connecting this PC…)", "---"}},
      {bridge::state_of(Kind::Running), config,
       {"(Robo can use this PC · Files and terminal)", "Pause Robot on This PC -> bridge-pause", "---"}},
      {bridge::state_of(Kind::Running), BridgeConfig{"s", "d", "R", "full"},
       {"(R can use this PC · Full control)", "Pause Robot on This PC -> bridge-pause", "---"}},
      {bridge::state_of(Kind::Running), BridgeConfig{"s", "d", "R", "off"},
       {"(R can use this PC · Brannowick only)", "Pause Robot on This PC -> bridge-pause", "---"}},
      {bridge::state_of(Kind::Running), std::nullopt,
       {"(Your robot can use this PC · )", "Pause Robot on This PC -> bridge-pause", "---"}},
      {bridge::state_of(Kind::Paused), config, {"(Robo is paused on this PC)", "Resume Robot -> bridge-resume", "---"}},
      {bridge::external_state(true), config, {"(Robo runs in the background Bridge)", "---"}},
      {bridge::external_state(false), std::nullopt, {"(Your robot runs in a terminal Bridge)", "---"}},
      {bridge::message_state("The Bridge stopped"), config,
       {"(The Bridge stopped)", "Start Robot Again -> bridge-resume", "---"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describe(bridge::bridge_menu_items(c.state, c.config, "PC")), c.rows) << static_cast<int>(c.state.kind);
  }
}

// The limit is 60 characters with the ellipsis counted: 60 letters pass unchanged, and 61 become
// 59 plus the ellipsis.
TEST(BridgeMenuItems, LongMessagesAreCutByCharacters) {
  auto first_label = [](const std::string& message) {
    // The rows die with the lambda, so the label is returned by value; std::get throws if the
    // first row is not a plain item.
    auto rows = bridge::bridge_menu_items(bridge::message_state(message), std::nullopt, "PC");
    return std::get<tray::TrayItem>(rows.front()).label;
  };
  const std::string sixty(60, 'm');
  EXPECT_EQ(first_label(sixty), sixty);
  EXPECT_EQ(first_label(sixty + "x"), std::string(59, 'm') + "…");
  // The first 59 characters are 56 letters and 3 spaces; the spaces are trimmed before the
  // ellipsis is added, leaving 57 characters.
  EXPECT_EQ(first_label(std::string(56, 'm') + "   " + "xx"), std::string(56, 'm') + "…");
  // Each of these letters takes two bytes in UTF-8, so 70 of them are 140 bytes. A cut by bytes
  // would keep about half as many letters or split one.
  std::string cyrillic;
  for (int i = 0; i < 70; ++i) cyrillic += "ж";
  std::string cut;
  for (int i = 0; i < 59; ++i) cut += "ж";
  EXPECT_EQ(first_label(cyrillic), cut + "…");
}

}  // namespace
