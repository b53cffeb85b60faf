// The pairing request against the stand-in service on loopback: what is sent, and how every
// kind of answer reaches the user.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "bridge/pairing_request.h"
#include "standin_fixture.h"
#include "standin_pairing.h"

namespace {

using namespace std::chrono_literals;
using standin::PairingFixture;

constexpr std::string_view kToken = "tok-5e1f";

class PairingRequest : public standin::StandinTest {
 protected:
  void SetUp() override {
    // The base must be set up first, because the route is installed on the service it provides.
    StandinTest::SetUp();
    route_ = standin::PairingRoute::install(service());
  }

  // Gives the pairing code, or the text meant for the user as the error. The default of 20 s is
  // far more than a loopback answer needs, so only the time-out test passes a shorter one.
  std::expected<std::string, std::string> request(std::string_view token = kToken,
                                                  std::chrono::milliseconds timeout = 20s) {
    // Path, query and fragment are there to be dropped: the first test checks that the request
    // goes to the pairing path with an empty query.
    const auto origin = url::parse(service().base_url() + "/dashboard?x=1#top");
    return shell::request_pairing_code(*origin, token, "terminal", "w-3", timeout);
  }

  std::shared_ptr<standin::PairingRoute> route_;
};

TEST_F(PairingRequest, SendsTheWaiverVersionAndAccessWithTheBearerToken) {
  // Equal only if the call succeeded, since an error never equals a plain string.
  EXPECT_EQ(request(), std::string(standin::kPairingCode));
  const auto calls = route_->calls();
  ASSERT_EQ(calls.size(), 1u);
  // Compared as text, so the order of the keys and the absence of spaces matter too.
  EXPECT_EQ(calls[0].body, R"({"json":{"acceptedWaiverVersion":"w-3","access":"terminal"}})");
  EXPECT_EQ(calls[0].content_type, "application/json");
  EXPECT_EQ(calls[0].authorization, "Bearer " + std::string(kToken));
  // The service's own log shows method, path and query, and that the one pairing call was the only
  // request made.
  const auto logged = service().requests();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].method, "POST");
  EXPECT_EQ(logged[0].path, standin::kPairingPath);
  EXPECT_EQ(logged[0].query, "");
}

// One row of the answer table. The name becomes part of the test's name, so it must be unique and
// may hold only letters, digits and underscores.
struct FixtureCase {
  const char* name;
  PairingFixture fixture;
  std::expected<std::string, std::string> expected;
};

class PairingAnswers : public PairingRequest, public testing::WithParamInterface<FixtureCase> {};

// Compares the whole result, so a code where an error is expected fails just as a wrong text does.
TEST_P(PairingAnswers, BecomeTheCodeOrTheUsersText) {
  route_->answer_with(GetParam().fixture);
  EXPECT_EQ(request(), GetParam().expected);
}

// Lets the table and the time-out test write an expected failure briefly; the result converts to
// the error side of std::expected.
std::unexpected<std::string> error(std::string text) { return std::unexpected(std::move(text)); }

// SignedOut and Forbidden share the request to sign in again. A message sent by the service
// reaches the user as it is, while an HTML page or broken JSON is replaced by one general text. A
// readable answer without a result and one with an empty code each have their own text.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, PairingAnswers,
    testing::Values(
        FixtureCase{"Code", PairingFixture::Code, std::string(standin::kPairingCode)},
        FixtureCase{"CodeInData", PairingFixture::CodeInData, std::string(standin::kPairingCode)},
        FixtureCase{"SignedOut", PairingFixture::SignedOut,
                    error("Sign in to Brannowick again, then connect this computer.")},
        FixtureCase{"Forbidden", PairingFixture::Forbidden,
                    error("Sign in to Brannowick again, then connect this computer.")},
        FixtureCase{"ServiceError", PairingFixture::ServiceError, error("INTERNAL_SERVER_ERROR")},
        FixtureCase{"ErrorMessage", PairingFixture::ErrorMessage, error("Too many devices are paired")},
        FixtureCase{"HtmlFailure", PairingFixture::HtmlFailure, error("Brannowick answered with something unexpected.")},
        FixtureCase{"BadJson", PairingFixture::BadJson, error("Brannowick answered with something unexpected.")},
        FixtureCase{"NoResult", PairingFixture::NoResult, error("Unexpected pairing response")},
        FixtureCase{"EmptyCode", PairingFixture::EmptyCode, error("Brannowick did not return a pairing code")}),
    [](const auto& info) { return std::string(info.param.name); });

// The whole-request time-out: before the head the service was not reached; once the head is
// in, a stalled body is an unexpected answer. Either way the call returns within its bound.
TEST_F(PairingRequest, ATimeOutBeforeTheHeadIsUnreachableAndAfterItUnexpected) {
  // The delay is far above the 400 ms allowed to each request. Two time-outs take about 0.8 s, so
  // the 2.5 s bound at the end leaves room for a slow machine, yet waiting out even one delay of 3
  // s would break it.
  route_->set_slow_delay(3s);
  route_->answer_with(PairingFixture::SlowHead);
  const auto started = std::chrono::steady_clock::now();
  const auto before_head = request(kToken, 400ms);
  ASSERT_FALSE(before_head.has_value());
  EXPECT_TRUE(before_head.error().starts_with("Could not reach Brannowick: ")) << before_head.error();
  // Some cause must follow the prefix, not an empty text.
  EXPECT_GT(before_head.error().size(), std::string_view("Could not reach Brannowick: ").size());

  route_->answer_with(PairingFixture::SlowBody);
  EXPECT_EQ(request(kToken, 400ms), error("Brannowick answered with something unexpected."));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2500ms);
}

TEST_F(PairingRequest, NoServiceListeningIsUnreachable) {
  // Read while the service still runs. After stop() nothing listens on the port, so the connection
  // fails before anything can be sent.
  const int port = service().port();
  service().stop();
  const auto origin = url::parse("http://127.0.0.1:" + std::to_string(port));
  // Leaves out the time-out and so uses the function's own default.
  const auto answer = shell::request_pairing_code(*origin, kToken, "terminal", "w-3");
  ASSERT_FALSE(answer.has_value());
  EXPECT_TRUE(answer.error().starts_with("Could not reach Brannowick: ")) << answer.error();
}

// The line break would end the Authorization header and let the rest of the token pass as a header
// of its own. The refusal carries the same prefix as a failed connection, so only the empty
// request log proves that nothing was sent.
TEST_F(PairingRequest, ATokenWithALineBreakIsNeverSent) {
  const auto answer = request("tok\r\nX-Injected: 1");
  ASSERT_FALSE(answer.has_value());
  EXPECT_TRUE(answer.error().starts_with("Could not reach Brannowick: ")) << answer.error();
  EXPECT_TRUE(service().requests().empty());
}

}  // namespace
