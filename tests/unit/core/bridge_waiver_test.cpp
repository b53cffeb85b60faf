/*
 * Checks how the Bridge's printed waiver is read and turned into the message shown to the user.
 * Two tables feed whole outputs to parse_waiver: accepted ones must give an exact record, and
 * rejected ones must all give the same error text. One test calls decode_bridge_waiver directly to
 * see the more precise error beneath that text. The last test takes finished records and checks
 * the layout made by waiver_message.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "bridge/waiver.h"

namespace {

using bridge::BridgeWaiver;
using bridge::parse_waiver;
using bridge::waiver_message;

// Other cases are cut from this text, so it must start with the brace and have no space around it:
// substr(1) drops the brace to put another key in front, and substr(0, 40) ends inside the label,
// after "Files and term".
constexpr std::string_view kGood =
    R"({"version":"w-3","label":"Files and terminal","description":"Your robot may act here.",)"
    R"("points":["It reads files.","It runs commands."]})";

// The record that kGood must give; the last member is empty because the text has no unsupported
// key.
const BridgeWaiver kGoodWaiver{"w-3", "Files and terminal", "Your robot may act here.",
                               {"It reads files.", "It runs commands."}, std::nullopt};

struct AcceptedCase {
  const char* name;
  std::string output;
  BridgeWaiver expected;
};

class WaiverAccepted : public testing::TestWithParam<AcceptedCase> {};

// The error is streamed only when the assertion fails, which is the one case in which error() may
// be called.
TEST_P(WaiverAccepted, GivesTheRecord) {
  const auto waiver = parse_waiver(GetParam().output);
  ASSERT_TRUE(waiver.has_value()) << waiver.error();
  EXPECT_EQ(*waiver, GetParam().expected);
}

// A depth of 2 gives [[{"x":1}]], so the nesting is balanced and the value is valid JSON at any
// depth.
std::string deeply_nested(std::size_t depth) {
  return std::string(depth, '[') + "{\"x\":1}" + std::string(depth, ']');
}

// Unknown keys are skipped even with 5000 levels beneath them, and a null unsupported equals a
// missing one. The array form reads version, label, description and points by position, with
// unsupported as an optional fifth. Required texts may be empty: only their presence and type are
// checked.
INSTANTIATE_TEST_SUITE_P(
    Outputs, WaiverAccepted,
    testing::Values(
        AcceptedCase{"AsPrinted", std::string(kGood), kGoodWaiver},
        // Unicode white space, not only JSON's, is trimmed before reading.
        AcceptedCase{"SurroundingBlankLines", "\n\n  " + std::string(kGood) + " \r\n\u00A0\u3000\n", kGoodWaiver},
        AcceptedCase{"UnknownKeyWithDeepValue",
                     R"({"extra":)" + deeply_nested(5000) + "," + std::string(kGood).substr(1), kGoodWaiver},
        AcceptedCase{"UnsupportedNull", R"({"unsupported":null,)" + std::string(kGood).substr(1), kGoodWaiver},
        AcceptedCase{"UnsupportedText",
                     R"({"version":"1","label":"L","description":"D","points":[],"unsupported":"Not on this PC."})",
                     BridgeWaiver{"1", "L", "D", {}, "Not on this PC."}},
        AcceptedCase{"ArrayFormFourElements", R"(["1","L","D",["a"]])", BridgeWaiver{"1", "L", "D", {"a"}, std::nullopt}},
        AcceptedCase{"ArrayFormFiveElements", R"(["1","L","D",[],"no"])", BridgeWaiver{"1", "L", "D", {}, "no"}},
        AcceptedCase{"EmptyTexts", R"({"version":"","label":"","description":"","points":[""]})",
                     BridgeWaiver{"", "", "", {""}, std::nullopt}}),
    [](const auto& info) { return std::string(info.param.name); });

// No expected text is stored, since one message covers each kind of failure.
struct RejectedCase {
  const char* name;
  std::string output;
};

class WaiverRejected : public testing::TestWithParam<RejectedCase> {};

// The second check depends on the first: error() on a result that holds a value is undefined
// behaviour.
TEST_P(WaiverRejected, GivesTheOneText) {
  const auto waiver = parse_waiver(GetParam().output);
  ASSERT_FALSE(waiver.has_value());
  EXPECT_EQ(waiver.error(), "The Bridge did not describe its waiver");
}

// The output must be one value and nothing else, so a log line before it, a second object or a
// trailing word refuses it, and a byte order mark is not trimmed as white space. Known keys may
// appear once, even if both values are null. The array form needs four or five elements, so three
// and six fail. The last row is valid JSON and fails by its size alone, with 204800 letters in the
// description.
INSTANTIATE_TEST_SUITE_P(
    Outputs, WaiverRejected,
    testing::Values(
        RejectedCase{"Empty", ""},
        RejectedCase{"WhiteSpaceOnly", " \n\t "},
        RejectedCase{"LogLineBefore", "starting bridge\n" + std::string(kGood)},
        RejectedCase{"TwoObjects", std::string(kGood) + std::string(kGood)},
        RejectedCase{"TrailingText", std::string(kGood) + " ok"},
        RejectedCase{"ByteOrderMark", "\xEF\xBB\xBF" + std::string(kGood)},
        RejectedCase{"Truncated", std::string(kGood).substr(0, 40)},
        RejectedCase{"NotAnObject", R"("a waiver")"},
        RejectedCase{"Null", "null"},
        RejectedCase{"KeyInOtherCase", R"({"Version":"1","label":"L","description":"D","points":[]})"},
        RejectedCase{"MissingPoints", R"({"version":"1","label":"L","description":"D"})"},
        RejectedCase{"RepeatedKey", R"({"version":"1","version":"2","label":"L","description":"D","points":[]})"},
        RejectedCase{"RepeatedUnsupported",
                     R"({"version":"1","label":"L","description":"D","points":[],"unsupported":null,"unsupported":null})"},
        RejectedCase{"VersionNumber", R"({"version":1,"label":"L","description":"D","points":[]})"},
        RejectedCase{"LabelNull", R"({"version":"1","label":null,"description":"D","points":[]})"},
        RejectedCase{"PointsText", R"({"version":"1","label":"L","description":"D","points":"a"})"},
        RejectedCase{"PointNotText", R"({"version":"1","label":"L","description":"D","points":["a",2]})"},
        RejectedCase{"PointNested", R"({"version":"1","label":"L","description":"D","points":[["a"]]})"},
        RejectedCase{"UnsupportedNumber", R"({"version":"1","label":"L","description":"D","points":[],"unsupported":0})"},
        RejectedCase{"ArrayFormThree", R"(["1","L","D"])"},
        RejectedCase{"ArrayFormSix", R"(["1","L","D",[],null,"x"])"},
        RejectedCase{"ArrayFormPointsWrong", R"(["1","L","D","x"])"},
        RejectedCase{"UnclosedNesting", R"({"x":)" + std::string(100000, '[')},
        // Past the size bound, however well-formed.
        RejectedCase{"Huge", R"({"version":"1","label":"L","description":")" + std::string(200 * 1024, 'd') +
                                 R"(","points":[]})"}),
    [](const auto& info) { return std::string(info.param.name); });

// Both version and description are missing here; version is reported because it is declared first,
// whatever order the text uses.
TEST(WaiverDecode, AMissingRequiredKeyIsNamedInDeclarationOrder) {
  // The caller drops this text, but it tells which rule refused the record.
  const auto waiver = bridge::decode_bridge_waiver(R"({"points":[],"label":"L"})");
  ASSERT_FALSE(waiver.has_value());
  EXPECT_EQ(waiver.error(), "missing field `version`");
}

TEST(WaiverMessage, JoinsLabelDescriptionAndBullets) {
  EXPECT_EQ(waiver_message(kGoodWaiver),
            "Files and terminal: Your robot may act here.\n\n"
            "\u2022 It reads files.\n\n\u2022 It runs commands.\n\n"
            "You can pause it from this menu at any time.");
  // With no points the blank lines on either side of the list remain, which gives four line feeds
  // in a row.
  EXPECT_EQ(waiver_message(BridgeWaiver{"1", "L", "D", {}, std::nullopt}),
            "L: D\n\n\n\nYou can pause it from this menu at any time.");
  // Bullets are separated by a blank line, with none left over after the last beyond the one
  // before the closing sentence.
  EXPECT_EQ(waiver_message(BridgeWaiver{"1", "L", "D", {"a", "b", "c"}, std::nullopt}),
            "L: D\n\n\u2022 a\n\n\u2022 b\n\n\u2022 c\n\nYou can pause it from this menu at any time.");
}

}  // namespace
