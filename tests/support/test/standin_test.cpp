// Tests of the stand-in service itself: what later tests rely on it for.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pages.h"
#include "standin_fixture.h"

namespace standin {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The read timeout is longer than kSlowLimit, so even a capped /slow answer arrives in time.
// Redirects are not followed by default, which lets tests look at the 302 itself.
httplib::Client client_for(const Service& service) {
  httplib::Client client("127.0.0.1", service.port());
  client.set_connection_timeout(2s);
  client.set_read_timeout(15s);
  client.set_url_encode(false);  // send targets exactly as written
  return client;
}

TEST(StandinService, ListensOnAnEphemeralLoopbackPortUntilStopped) {
  auto first = Service::start();
  auto second = Service::start();
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(second) << second.error();
  // Both services are alive at this point, so equal ports would mean that they share one.
  EXPECT_NE((*first)->port(), (*second)->port());
  EXPECT_EQ((*first)->base_url(), "http://127.0.0.1:" + std::to_string((*first)->port()));

  auto client = client_for(**first);
  // Shows that the service was reachable, so that the failure after stop() can be put down to
  // stop().
  ASSERT_TRUE(client.Get("/dashboard"));
  (*first)->stop();
  (*first)->stop();  // idempotent
  EXPECT_FALSE(client.Get("/dashboard"));
}

class StandinPages : public StandinSuite {};

TEST_F(StandinPages, ServeEachPageWithItsTitle) {
  const std::pair<const char*, std::string_view> cases[] = {
      {"/dashboard", pages::kDashboardTitle},
      {"/titled", pages::kTitledTitle},
      {"/beforeunload", pages::kBeforeUnloadTitle},
      {"/popup-opener", pages::kPopupOpenerTitle},
      {"/popup-child", pages::kPopupChildTitle},
  };
  auto client = client_for(service());
  for (const auto& [path, title] : cases) {
    const auto result = client.Get(path);
    // A result is false only when no answer came at all; a 404 still counts as a result. The check
    // also guards the dereferences below.
    ASSERT_TRUE(result) << path;
    EXPECT_EQ(result->status, 200) << path;
    EXPECT_THAT(result->body, HasSubstr("<title>" + std::string(title) + "</title>")) << path;
    EXPECT_THAT(result->get_header_value("Content-Type"), StartsWith("text/html")) << path;
  }

  const auto missing = client.Get("/no/such/page");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  // The page is registered for GET alone, so the same path with another method is not found.
  EXPECT_EQ(client.Post("/dashboard", "", "text/plain")->status, 404);
}

TEST_F(StandinPages, DashboardCarriesTheLinksTestsFollow) {
  const auto dashboard = client_for(service()).Get("/dashboard");
  ASSERT_TRUE(dashboard);
  const auto& html = dashboard->body;
  EXPECT_THAT(html, HasSubstr(R"(id="foreign" href=")" + std::string(pages::kForeignLink)));
  EXPECT_THAT(html, HasSubstr(R"(id="subpath" href=")" + std::string(pages::kSubPathLink)));
  EXPECT_THAT(html, HasSubstr(R"(id="mailto" href=")" + std::string(pages::kMailtoLink)));
  // The needle runs from the id to the target attribute, so the page must keep these attributes
  // adjacent and in this order.
  EXPECT_THAT(html, HasSubstr(R"(id="blank" href=")" + std::string(pages::kBlankTargetLink) +
                              R"(" target="_blank")"));
}

TEST_F(StandinPages, PopupChildPostsTheMessageTheOpenerAwaits) {
  const auto child = client_for(service()).Get("/popup-child");
  ASSERT_TRUE(child);
  // The quotes on both sides pin the whole message, while the target origin after it is left open.
  EXPECT_THAT(child->body, HasSubstr("postMessage('" + std::string(pages::kPopupMessage) + "'"));
  EXPECT_THAT(child->body, HasSubstr("window.close()"));
}

TEST_F(StandinPages, LoginSetsTheSessionCookieAndGoesToTheDashboard) {
  const auto result = client_for(service()).Get("/login");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 302);
  EXPECT_EQ(result->get_header_value("Location"), "/dashboard");
  // Compares the whole header, so the order of the attributes counts too. Max-Age is 30 days in
  // seconds: 30 * 24 * 3600 = 2,592,000.
  EXPECT_EQ(result->get_header_value("Set-Cookie"),
            "session=" + service().session_token() + "; Max-Age=2592000; Path=/; HttpOnly");
  EXPECT_GE(service().session_token().size(), 16u);
}

TEST_F(StandinPages, RedirectGoesWhereAskedAndRefusesHeaderInjection) {
  auto client = client_for(service());
  // The library refuses a second '?' in a target, so `to` carries its own
  // query percent-encoded; an '=' in it may stay as it is.
  for (const char* target : {"/redirect?to=https%3A%2F%2Felsewhere.example%2Fx%3Fa%3D1",
                             "/redirect?to=https://elsewhere.example/x%3Fa=1"}) {
    const auto result = client.Get(target);
    ASSERT_TRUE(result) << target;
    EXPECT_EQ(result->status, 302) << target;
    EXPECT_EQ(result->get_header_value("Location"), "https://elsewhere.example/x?a=1") << target;
  }

  // The target is absent, then empty, then holds %0D%0A, which decodes to a line break and would
  // start a header line of its own in the answer.
  for (const char* bad : {"/redirect", "/redirect?to=", "/redirect?to=/x%0D%0ASet-Cookie:%20a%3Db"}) {
    const auto refused = client.Get(bad);
    ASSERT_TRUE(refused) << bad;
    EXPECT_EQ(refused->status, 400) << bad;
    EXPECT_FALSE(refused->has_header("Location")) << bad;
  }
}

TEST_F(StandinPages, SlowAnswersAfterTheDelayAndRejectsBadDelays) {
  auto client = client_for(service());
  // Taken before the request, so the measured time covers the whole delay. Only a lower bound is
  // checked, which keeps a busy machine from failing the test.
  const auto start = std::chrono::steady_clock::now();
  const auto slow = client.Get("/slow?ms=300");
  ASSERT_TRUE(slow);
  EXPECT_EQ(slow->status, 200);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);

  // In turn: no parameter, an empty one, a negative number, a number with a trailing letter and a
  // fraction.
  for (const char* bad : {"/slow", "/slow?ms=", "/slow?ms=-5", "/slow?ms=12x", "/slow?ms=1.5"}) {
    const auto refused = client.Get(bad);
    ASSERT_TRUE(refused) << bad;
    EXPECT_EQ(refused->status, 400) << bad;
  }
}

TEST(StandinService, StopDoesNotWaitOutASlowAnswer) {
  auto service = Service::start();
  ASSERT_TRUE(service) << service.error();
  // The request blocks until it is answered, so it runs on another thread while this one stops the
  // service. Its 20 digits exceed even an unsigned 64-bit integer, so the cap must also hold for a
  // number that overflows.
  auto pending = std::async(std::launch::async, [&] {
    // Far beyond the cap: the answer would take 10 s.
    return client_for(**service).Get("/slow?ms=99999999999999999999");
  });
  // The request has to reach the server before stop() is called; otherwise there would be no
  // waiting answer to interrupt and the test would prove nothing.
  ASSERT_TRUE((*service)->wait_for_request([](const auto& r) { return r.path == "/slow"; }, 2s));

  const auto start = std::chrono::steady_clock::now();
  (*service)->stop();
  // Well under the 10 s cap, so waiting out the answer would fail here, while a slow machine still
  // has room.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  // Only the end of the request matters. Whether the client got an answer or a dropped connection
  // is not checked.
  pending.wait();
}

class StandinLog : public StandinSuite {};

TEST_F(StandinLog, RecordsMethodPathQueryAndAuthorization) {
  auto client = client_for(service());
  client.Get("/titled?x=1&y=a%20b+c=d", {{"Authorization", "Bearer tok-123"}});
  client.Post("/nowhere", "{}", "application/json");

  const auto log = service().requests();
  // The count needs a log that was empty at the start, and shows that the POST to an unknown path
  // was logged as well.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].method, "GET");
  EXPECT_EQ(log[0].path, "/titled");
  EXPECT_EQ(log[0].query, "x=1&y=a%20b+c=d");
  // The raw query above stays as sent, while the parameters are decoded: the value of y starts
  // after the first '=', and both %20 and '+' become spaces, so "a%20b+c=d" gives "a b c=d".
  EXPECT_EQ(log[0].params, (std::multimap<std::string, std::string>{{"x", "1"}, {"y", "a b c=d"}}));
  EXPECT_EQ(log[0].authorization, "Bearer tok-123");
  EXPECT_EQ(log[1].method, "POST");
  EXPECT_EQ(log[1].path, "/nowhere");
  EXPECT_EQ(log[1].query, "");
  // An absent header is nullopt, which keeps it apart from a header with an empty value.
  EXPECT_EQ(log[1].authorization, std::nullopt);

  service().clear_log();
  EXPECT_TRUE(service().requests().empty());
}

TEST_F(StandinLog, WaitForRequestSeesLaterAndEarlierRequests) {
  const auto is_titled = [](const LoggedRequest& r) { return r.path == "/titled"; };
  // Nothing matches yet, so this has to run into its timeout and return nothing.
  EXPECT_FALSE(service().wait_for_request(is_titled, 50ms));

  auto later = std::async(std::launch::async, [&] {
    // The delay gives the main thread time to be waiting already when the request comes in.
    std::this_thread::sleep_for(100ms);
    return client_for(service()).Get("/titled?late=1");
  });
  const auto seen = service().wait_for_request(is_titled, 5s);
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->query, "late=1");
  later.wait();
  // With no time to wait, this can succeed only by finding the request already in the log.
  EXPECT_TRUE(service().wait_for_request(is_titled, 0ms));
}

TEST(StandinLogLine, RedactsTheCredential) {
  LoggedRequest request{.method = "GET",
                        .path = "/trpc/user.desktopAgenda.get",
                        .query = "input=%7B%7D",
                        .authorization = "Bearer secret-token"};
  EXPECT_EQ(format_log_line(request),
            "GET /trpc/user.desktopAgenda.get?input=%7B%7D authorization=Bearer [12 chars]");
  request.authorization = std::nullopt;
  request.query.clear();
  // An empty query drops the '?' and a missing authorization drops the whole suffix.
  EXPECT_EQ(format_log_line(request), "GET /trpc/user.desktopAgenda.get");
}

class StandinRoutes : public StandinTest {};

TEST_F(StandinRoutes, AgendaWantsABearerTokenAndAnswersWhatWasSet) {
  auto client = client_for(service());
  const std::string path(kAgendaPath);
  // No header at all, another scheme, a bearer scheme with no token, and one with only blanks for
  // a token.
  for (const char* authorization : {"", "Basic dXNlcjpwdw==", "Bearer ", "Bearer    "}) {
    httplib::Headers headers;
    if (*authorization) headers.emplace("Authorization", authorization);
    const auto refused = client.Get(path, headers);
    ASSERT_TRUE(refused) << authorization;
    EXPECT_EQ(refused->status, 401) << authorization;
  }

  // The scheme is in lower case on purpose, as authentication schemes are case-insensitive in
  // HTTP.
  const httplib::Headers bearer{{"Authorization", "bearer tok"}};
  const auto empty = client.Get(path + "?input=%7B%7D", bearer);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->status, 200);
  EXPECT_EQ(nlohmann::json::parse(empty->body), trpc_result(empty_agenda()));

  auto agenda = empty_agenda();
  // The JSON library turns a list of pairs whose first items are strings into an object, so this
  // appends one artist with an id and a name.
  agenda["artists"].push_back({{"id", "a1"}, {"name", "Ada"}});
  service().set_agenda(agenda);
  EXPECT_EQ(nlohmann::json::parse(client.Get(path, bearer)->body)["result"]["data"]["json"], agenda);

  // The status, body and type go out as given, so a test can make the service answer with
  // something that is not JSON.
  service().set_agenda_answer(500, "not json", "text/plain");
  const auto broken = client.Get(path, bearer);
  EXPECT_EQ(broken->status, 500);
  EXPECT_EQ(broken->body, "not json");
}

TEST_F(StandinRoutes, RoutesAddedWhileServingTakeEffect) {
  auto client = client_for(service());
  // Takes the place of a built-in page, while the route below is new.
  service().on_get("/titled", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("replaced", "text/plain");
  });
  service().on_post("/echo", [](const httplib::Request& request, httplib::Response& response) {
    response.set_content(request.body, "text/plain");
  });
  EXPECT_EQ(client.Get("/titled")->body, "replaced");
  EXPECT_EQ(client.Post("/echo", "ping", "text/plain")->body, "ping");
}

#ifdef STANDIN_SERVICE_PATH

// The port of "standin listening on http://127.0.0.1:PORT\n", if `line` is that.
std::optional<int> announced_port(std::string_view line) {
  constexpr std::string_view prefix = "standin listening on http://127.0.0.1:";
  // Requiring the newline rejects a line that was cut off. It also guarantees at least one
  // character after the prefix, so the length computed below cannot wrap around.
  if (!line.starts_with(prefix) || !line.ends_with('\n')) return std::nullopt;
  const auto digits = line.substr(prefix.size(), line.size() - prefix.size() - 1);
  int port = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  // Parsing stops at the first character that is not a digit without reporting an error, so "80a"
  // would pass as 80 if the end position were not compared. A number too large for an int sets the
  // error.
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
    return std::nullopt;
  }
  return port;
}

// The executable as scripts/demo runs it: one line with the address, a log
// file, and a clean end on SIGTERM.
TEST(StandinExecutable, PrintsItsAddressLogsAndEndsOnSigterm) {
  // The process id keeps runs at the same time apart. A leftover file is removed because the log
  // is later compared as a whole.
  const auto log_path = std::filesystem::temp_directory_path() /
                        ("standin-log-" + std::to_string(::getpid()) + ".txt");
  std::filesystem::remove(log_path);

  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child's standard output becomes the write end of the pipe. The parent closes its own copy
  // of that end, or the read for a second line would never reach end of file.
  if (child == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::close(out[0]);
    ::close(out[1]);
    ::execl(STANDIN_SERVICE_PATH, "standin-service", "--log", log_path.c_str(), nullptr);
    ::_exit(127);
  }
  ::close(out[1]);
  FILE* stream = ::fdopen(out[0], "r");
  char line[256] = {};
  // Blocks until the program prints its address or closes its output, so no fixed delay is needed
  // before the request.
  const bool got_line = std::fgets(line, sizeof line, stream) != nullptr;

  const std::string text = got_line ? line : "";
  const auto port = announced_port(text);
  // Failures are noted here and asserted only after the child has been signalled and reaped; a
  // fatal assertion at this point would leave it running.
  const bool announced = port.has_value();
  if (announced) {
    httplib::Client client("127.0.0.1", *port);
    client.Get("/dashboard?from=test", {{"Authorization", "Bearer abc"}});
  }

  ::kill(child, SIGTERM);
  int status = 0;
  ::waitpid(child, &status, 0);
  char rest[64];
  // The child has exited by now, so a null result means end of file, with nothing printed after
  // the first line.
  EXPECT_EQ(std::fgets(rest, sizeof rest, stream), nullptr) << "more than one line on stdout";
  std::fclose(stream);

  EXPECT_TRUE(announced) << "first line: " << text;
  // Ending by the signal itself would not count as an exit, so this passes only if the program
  // handles SIGTERM and returns 0.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  std::ifstream log(log_path);
  std::stringstream contents;
  contents << log.rdbuf();
  // Read after the exit, when the log is complete. The exact match also rules out entries for
  // other requests; "abc" is the 3 characters.
  EXPECT_EQ(contents.str(), "GET /dashboard?from=test authorization=Bearer [3 chars]\n");
  std::filesystem::remove(log_path);
}

#endif

}  // namespace
}  // namespace standin
