// The HTTP client against a loopback server: what it sends, and the bounds it keeps on what
// comes back.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <string>
#include <thread>

#include "fw/http.h"

namespace {

class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.Get("/echo-auth", [](const httplib::Request& request, httplib::Response& response) {
      response.set_content(request.get_header_value("Authorization") + "|" + request.get_header_value("Accept"),
                           "text/plain");
    });
    server_.Post("/echo-body", [](const httplib::Request& request, httplib::Response& response) {
      response.set_content(request.body, "text/plain");
    });
    // The query's n sets the body's size. The whole body is known up front, so its length is
    // announced, unlike that of /chunked.
    server_.Get("/bytes", [](const httplib::Request& request, httplib::Response& response) {
      response.status = 200;
      response.set_content(std::string(std::stoul(request.get_param_value("n")), 'x'), "application/octet-stream");
    });
    // A body sent in chunks, so its length is never announced.
    server_.Get("/chunked", [](const httplib::Request&, httplib::Response& response) {
      response.set_chunked_content_provider("application/octet-stream", [](std::size_t, httplib::DataSink& sink) {
        std::string block(64 * 1024, 'y');
        // Eight blocks of 64 KiB make 524288 bytes, exactly the 512 * 1024 that the limit test
        // allows and one more than it refuses.
        for (int i = 0; i < 8; ++i) {
          // A write fails once the client has hung up, as it does after a limit or a cancel;
          // giving false then ends the answer early.
          if (!sink.write(block.data(), block.size())) return false;
        }
        sink.done();
        return true;
      });
    });
    // The one second here must stay well above the 200 ms time-out of the test that asks for this
    // path.
    server_.Get("/slow", [](const httplib::Request&, httplib::Response& response) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      response.set_content("late", "text/plain");
    });
    // Binding comes before the thread starts, so port_ is settled before another thread runs and
    // url() can read it without a lock.
    port_ = server_.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  void TearDown() override {
    // listen_after_bind returns only after stop, so joining first would wait forever. TearDown
    // also runs when SetUp's assertion failed, and then there is no thread to join.
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }

  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

TEST_F(HttpClientTest, SendsHeadersAndBody) {
  fw::http::Request get{.url = url("/echo-auth"),
                        .headers = {{"Authorization", "Bearer t0k"}, {"Accept", "application/json"}}};
  auto answer = fw::http::perform(get);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body, "Bearer t0k|application/json");

  fw::http::Request post{.method = "POST", .url = url("/echo-body"), .body = std::string("{\"a\":1}")};
  answer = fw::http::perform(post);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->body, "{\"a\":1}");
}

// The limit is inclusive: 1000 bytes pass a limit of 1000 and 1001 fail. Both ways of going over
// must give the same error text.
TEST_F(HttpClientTest, BodiesPastTheLimitFail) {
  struct Case {
    std::string path;
    std::uint64_t limit;
    bool ok;
  };
  const Case cases[] = {
      {"/bytes?n=1000", 1000, true},
      {"/bytes?n=1001", 1000, false},  // announced length over the limit
      {"/chunked", 512 * 1024, true},
      {"/chunked", 512 * 1024 - 1, false},  // no length announced: cut while it streams
  };
  for (const auto& c : cases) {
    auto answer = fw::http::perform({.url = url(c.path), .max_body_bytes = c.limit});
    EXPECT_EQ(answer.has_value(), c.ok) << c.path << " limit " << c.limit;
    // error() may be read only when there is no value; a wrong success has already been reported
    // by the line above.
    if (!c.ok && !answer) {
      EXPECT_EQ(answer.error(), "the answer is larger than allowed");
    }
  }
}

TEST_F(HttpClientTest, ProgressSeesEveryChunkAndCanCancel) {
  std::uint64_t last = 0;
  std::optional<std::uint64_t> total;
  // Progress counts bytes so far and may not go backwards. The total is optional, and here it is
  // known from the announced length.
  auto answer = fw::http::perform({.url = url("/bytes?n=300000"), .on_progress = [&](std::uint64_t got, auto all) {
                                     EXPECT_GE(got, last);
                                     last = got;
                                     total = all;
                                     return true;
                                   }});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(last, 300000u);
  EXPECT_EQ(total, 300000u);

  // Giving false from the callback cancels the request, which then counts as a failure and not as
  // a short answer.
  answer = fw::http::perform({.url = url("/chunked"), .on_progress = [](std::uint64_t, auto) { return false; }});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "the download was cancelled");
}

TEST_F(HttpClientTest, RefusesPlainHttpWhenHttpsIsRequired) {
  auto answer = fw::http::perform({.url = url("/bytes?n=1"), .https_only = true});
  ASSERT_FALSE(answer);
  EXPECT_FALSE(answer.error().empty());
}

TEST_F(HttpClientTest, WholeRequestTimeOutEndsASlowAnswer) {
  auto answer = fw::http::perform({.url = url("/slow"), .timeout = std::chrono::milliseconds(200)});
  ASSERT_FALSE(answer);
  // Leaving out the first letter lets both "Timed out" and "timed out" match.
  EXPECT_NE(answer.error().find("imed out"), std::string::npos) << answer.error();
}

}  // namespace
