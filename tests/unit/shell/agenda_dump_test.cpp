// The agenda dump as a script runs it: the real program, no display, one JSON object on
// standard output or one line on standard error, and the exit status.
#include <gtest/gtest.h>

#include <glib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "standin_agenda.h"
#include "standin_fixture.h"

namespace {

struct DumpRun {
  int status = -1;
  std::string out;
  std::string err;
  std::chrono::system_clock::time_point before;
  std::chrono::system_clock::time_point after;
};

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// "8:05 AM" in UTC, as the dump writes the time of its fetch.
std::string clock_text(std::chrono::system_clock::time_point time) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[16];
  std::snprintf(text, sizeof text, "%d:%02d %s", utc.tm_hour % 12 == 0 ? 12 : utc.tm_hour % 12, utc.tm_min,
                utc.tm_hour < 12 ? "AM" : "PM");
  return text;
}

class AgendaDump : public standin::StandinTest {
 protected:
  // Runs the program in dump mode with only the environment a cron job would give it: no
  // display of any kind.
  // With `full_disk`, standard output is /dev/full, where every write fails.
  DumpRun dump(const std::optional<std::string>& session, bool full_disk = false) {
    std::vector<std::string> env{"PATH=/usr/bin:/bin", "TZ=UTC", "HOME=/tmp", "BRANNOWICK_DESKTOP_AGENDA_DUMP=1",
                                 "BRANNOWICK_DESKTOP_URL=" + service().base_url()};
    if (session) env.push_back("BRANNOWICK_DESKTOP_SESSION=" + *session);
    std::vector<char*> envp;
    for (auto& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string program = BRANNOWICK_DESKTOP_BINARY;
    std::string shell = "/bin/sh", flag = "-c", script = "exec \"$0\" > /dev/full";
    char* plain_argv[] = {program.data(), nullptr};
    char* full_argv[] = {shell.data(), flag.data(), script.data(), program.data(), nullptr};
    char** argv = full_disk ? full_argv : plain_argv;
    DumpRun run;
    gchar* out = nullptr;
    gchar* err = nullptr;
    gint wait_status = 0;
    run.before = std::chrono::system_clock::now();
    bool spawned = g_spawn_sync(nullptr, argv, envp.data(), G_SPAWN_DEFAULT, nullptr, nullptr, &out, &err,
                                &wait_status, nullptr);
    run.after = std::chrono::system_clock::now();
    EXPECT_TRUE(spawned);
    run.out = out ? out : "";
    run.err = err ? err : "";
    g_free(out);
    g_free(err);
    if (WIFEXITED(wait_status)) run.status = WEXITSTATUS(wait_status);
    return run;
  }

  // The expected file with its time-dependent texts filled in for one reading of the clock.
  static std::string expected(const std::string& name, std::chrono::system_clock::time_point now) {
    std::string text = read_file(std::string(BRANNOWICK_AGENDA_FIXTURES) + "/" + name);
    text = replace_all(std::move(text), "{{updated}}", clock_text(now));
    // The next event of dump-busy.json starts at 2099-06-05T19:05:00Z; its distance in days,
    // rounded to the nearest day.
    const auto start = std::chrono::sys_days{std::chrono::year{2099} / 6 / 5} + std::chrono::hours(19) +
                       std::chrono::minutes(5);
    const double days = std::chrono::duration<double>(start - now).count() / 86'400.0;
    return replace_all(std::move(text), "{{in_days}}", "in " + std::to_string(std::llround(days)) + "d");
  }

  static void expect_output(const DumpRun& run, const std::string& name) {
    // The clock may turn during the run: either reading may be the one the program saw.
    if (run.out == expected(name, run.before)) return;
    EXPECT_EQ(run.out, expected(name, run.after)) << name;
  }
};

TEST_F(AgendaDump, AgendaIsWrittenWholeAndTheProgramEndsWithZero) {
  service().set_agenda(standin::agenda_fixture("dump-busy.json"));
  DumpRun run = dump("dump-token");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  expect_output(run, "dump-busy.expected");
  auto sent = service().requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].authorization == std::optional<std::string>("Bearer dump-token"));
}

TEST_F(AgendaDump, WithoutASessionNothingIsSentAndTheDumpSaysSignedOut) {
  DumpRun run = dump(std::nullopt);
  EXPECT_EQ(run.status, 0);
  expect_output(run, "dump-signed-out.expected");
  EXPECT_TRUE(service().requests().empty());
}

TEST_F(AgendaDump, RefusedSessionIsSignedOutNotAFailure) {
  for (int status : {401, 403}) {
    service().set_agenda_answer(status, "{}");
    DumpRun run = dump("expired");
    EXPECT_EQ(run.status, 0) << status;
    expect_output(run, "dump-signed-out.expected");
  }
}

TEST_F(AgendaDump, FailuresGoToStandardErrorWithStatusOne) {
  struct Case {
    int status;
    std::string body;
    std::string line;  // the whole line, or its beginning when it ends in "…"
  };
  const Case cases[] = {
      {404, "", "agenda dump failed: agenda request failed: HTTP 404 Not Found\n"},
      {500, "{}", "agenda dump failed: agenda request failed: HTTP 500 Internal Server Error\n"},
      {599, "", "agenda dump failed: agenda request failed: HTTP 599 <unknown status code>\n"},
      {200, R"({"result":{"data":{"json":{"upcoming":{}}}}})", "agenda dump failed: Unexpected agenda response shape\n"},
      {200, R"({"result":{"data":{"upcoming":[]}}})",
       "agenda dump failed: Unexpected agenda response: missing field `artists`\n"},
      {200, "", "agenda dump failed: error decoding response body: …"},
      {200, "<html>", "agenda dump failed: error decoding response body: …"},
      // Refused before a parser recurses into it: nesting that deep cost a minute and a gigabyte.
      {200, std::string((16u << 20) - 1, '['),
       "agenda dump failed: error decoding response body: the answer is nested too deeply\n"},
  };
  for (const auto& c : cases) {
    service().set_agenda_answer(c.status, c.body);
    DumpRun run = dump("t");
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body.substr(0, 80));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    if (c.line.ends_with("…\n") || c.line.ends_with("…")) {
      EXPECT_TRUE(run.err.starts_with(c.line.substr(0, c.line.size() - std::string("…").size()))) << run.err;
      EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    } else {
      EXPECT_EQ(run.err, c.line);
    }
  }
}

// The status decides at the head: a refusal is signed out, whatever its body would cost.
TEST_F(AgendaDump, RefusalIsSignedOutHoweverLargeOrSlowItsBody) {
  struct Case {
    int status;
    bool stalls;  // else: announces 64 MiB, past what the client keeps
  };
  for (const Case c : {Case{401, false}, Case{403, true}}) {
    service().on_get(std::string(standin::kAgendaPath), [c](const httplib::Request&, httplib::Response& response) {
      response.status = c.status;
      if (!c.stalls) {
        response.set_content_provider(64u << 20, "application/json",
                                      [](std::size_t, std::size_t length, httplib::DataSink& sink) {
                                        std::string chunk(std::min<std::size_t>(length, 1u << 16), ' ');
                                        return sink.write(chunk.data(), chunk.size());
                                      });
        return;
      }
      response.set_chunked_content_provider("application/json", [](std::size_t offset, httplib::DataSink& sink) {
        if (offset == 0) return sink.write("{", 1);
        // Nothing more until the client lets go (or half a minute has passed).
        for (int waited = 0; waited < 600 && sink.is_writable(); ++waited) {
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
      });
    });
    DumpRun run = dump("expired");
    SCOPED_TRACE(c.status);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    expect_output(run, "dump-signed-out.expected");
  }
}

TEST_F(AgendaDump, OutputThatCannotBeWrittenIsAFailure) {
  service().set_agenda(standin::agenda_fixture("dump-busy.json"));
  DumpRun run = dump("dump-token", true);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "agenda dump failed: could not write the agenda: No space left on device\n");
}

TEST_F(AgendaDump, UnreachableServiceIsAFailureWithTheClientsText) {
  service().stop();
  DumpRun run = dump("t");
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(run.err.starts_with("agenda dump failed: ")) << run.err;
  EXPECT_NE(run.err.find("onnect"), std::string::npos) << run.err;
}

// The request is cut off at 20 s, long before the answer would come. The program's own start
// (slow on a loaded machine) is not part of the request's time: the upper bound counts from the
// request's arrival at the service.
TEST_F(AgendaDump, AnswerSlowerThanTwentySecondsIsCutOff) {
  standin::SlowAgenda slow(service(), std::chrono::milliseconds(90'000), 200,
                           standin::trpc_result(standin::empty_agenda()).dump());
  DumpRun run = dump("t");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_GE(run.after - run.before, std::chrono::milliseconds(19'900));
  auto arrived = slow.first_arrival();
  ASSERT_TRUE(arrived);
  EXPECT_LT(run.after - *arrived, std::chrono::milliseconds(60'000)) << "the answer was waited for";
  EXPECT_TRUE(run.err.starts_with("agenda dump failed: ")) << run.err;
  EXPECT_NE(run.err.find("timed out"), std::string::npos) << run.err;
}

TEST_F(AgendaDump, SessionWithALineBreakIsNotSentAsHeaders) {
  DumpRun run = dump("t\r\nX-Injected: 1");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "agenda dump failed: invalid value of the HTTP header Authorization\n");
  EXPECT_TRUE(service().requests().empty());
}

}  // namespace
