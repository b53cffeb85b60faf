/*
 * Checks how a pairing reply becomes either a code or a text for the user, and how the request
 * that asks for it is built. Replies run as a table through one parameterised test that passes a
 * status and a body to pairing_answer and compares the whole result. Two plain tests cover the
 * outgoing side: the exact bytes of the JSON body, and the address derived from a parsed origin.
 */
#include <gtest/gtest.h>

#include <string>

#include "bridge/pairing.h"

namespace {

using nlohmann::json;

// Both sides of expected hold a string, so the side matters as much as the text: a bare literal in
// a row is the code, and a text wrapped by error() is the failure.
struct AnswerCase {
  const char* name;
  long status;
  std::string body;
  std::expected<std::string, std::string> expected;
};

// Without this wrapper a failure text would convert to the value side and the row would demand it
// as a pairing code.
std::unexpected<std::string> error(std::string text) { return std::unexpected(std::move(text)); }

class PairingAnswer : public testing::TestWithParam<AnswerCase> {};

// Comparing whole std::expected objects also fails when the right text arrives on the wrong side.
TEST_P(PairingAnswer, GivesTheCodeOrTheUsersText) {
  EXPECT_EQ(bridge::pairing_answer(GetParam().status, GetParam().body), GetParam().expected);
}

// The rows fix an order of checks. Status 401 gives the sign-in text although the body holds a
// code, and 403 does so although the body is not JSON, so these statuses win over the body. Status
// 500 does not: its error message is still read from the body. The names become test name
// suffixes, so they must be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Answers, PairingAnswer,
    testing::Values(
        AnswerCase{"CodeUnderJson", 200, R"({"result":{"data":{"json":{"code":"K7-22"}}}})", "K7-22"},
        AnswerCase{"CodeInData", 200, R"({"result":{"data":{"code":"K7-22"}}})", "K7-22"},
        AnswerCase{"EmptyCode", 200, R"({"result":{"data":{"json":{"code":""}}}})",
                   error("Brannowick did not return a pairing code")},
        AnswerCase{"NumberCode", 200, R"({"result":{"data":{"code":7}}})", error("Brannowick did not return a pairing code")},
        AnswerCase{"NullCode", 200, R"({"result":{"data":{"json":{"code":null}}}})",
                   error("Brannowick did not return a pairing code")},
        // A `json` member of any type replaces the data object, even one with its own code.
        AnswerCase{"JsonIsText", 200, R"({"result":{"data":{"json":"x","code":"K7"}}})",
                   error("Brannowick did not return a pairing code")},
        AnswerCase{"NoData", 200, R"({"result":{}})", error("Unexpected pairing response")},
        AnswerCase{"ErrorWinsOverCode", 200,
                   R"({"error":{"json":{"message":"Too many devices"}},"result":{"data":{"code":"K7"}}})",
                   error("Too many devices")},
        AnswerCase{"PlainErrorMessage", 200, R"({"error":{"message":"Robot is busy"}})", error("Robot is busy")},
        AnswerCase{"EmptyErrorMessage", 200, R"({"error":{"message":""}})", error("")},
        // A non-text message under error.json hides error.message.
        AnswerCase{"NumberHidesPlainMessage", 200, R"({"error":{"json":{"message":5},"message":"hidden"}})",
                   error("Unexpected pairing response")},
        AnswerCase{"ErrorOnServerFailure", 500, R"({"error":{"json":{"message":"INTERNAL_SERVER_ERROR"}}})",
                   error("INTERNAL_SERVER_ERROR")},
        AnswerCase{"HtmlOnServerFailure", 500, "<html><body>Bad gateway</body></html>",
                   error("Brannowick answered with something unexpected.")},
        AnswerCase{"EmptyBody", 200, "", error("Brannowick answered with something unexpected.")},
        AnswerCase{"TwoValues", 200, R"({} {})", error("Brannowick answered with something unexpected.")},
        AnswerCase{"ArrayAnswer", 200, R"([{"result":{"data":{"code":"K7"}}}])", error("Unexpected pairing response")},
        AnswerCase{"Unauthorized", 401, R"({"result":{"data":{"code":"K7"}}})",
                   error("Sign in to Brannowick again, then connect this computer.")},
        AnswerCase{"Forbidden", 403, "not json", error("Sign in to Brannowick again, then connect this computer.")}),
    [](const auto& info) { return std::string(info.param.name); });

// The arguments come as access, then version, but the body lists acceptedWaiverVersion first
// because "accep" sorts before "acces".
TEST(PairingRequest, BodyIsCompactWithKeysInByteOrder) {
  EXPECT_EQ(bridge::start_pairing_request("terminal", "w-3"),
            R"({"json":{"acceptedWaiverVersion":"w-3","access":"terminal"}})");
  // Texts are escaped, never spliced.
  EXPECT_EQ(bridge::start_pairing_request("terminal", "a\"}"),
            R"({"json":{"acceptedWaiverVersion":"a\"}","access":"terminal"}})");
}

TEST(PairingRequest, AddressKeepsOnlyTheOriginsSchemeHostAndPort) {
  for (const char* origin : {"https://brannowick.example", "https://brannowick.example/app/?q=1#top",
                             "https://brannowick.example//"}) {
    // The parsed result is asserted before it is dereferenced, since ASSERT_TRUE leaves the test
    // while EXPECT_TRUE would go on to the dereference.
    const auto base = url::parse(origin);
    ASSERT_TRUE(base) << origin;
    const auto address = bridge::pairing_url(*base);
    ASSERT_TRUE(address) << origin;
    EXPECT_EQ(address->href(), "https://brannowick.example/trpc/user.agent.devices.startPairing") << origin;
  }
  // The plain http scheme and port 8123 survive, while the path /x is replaced rather than
  // extended.
  const auto with_port = url::parse("http://127.0.0.1:8123/x");
  EXPECT_EQ(bridge::pairing_url(*with_port)->href(), "http://127.0.0.1:8123/trpc/user.agent.devices.startPairing");
}

}  // namespace
