// What a launcher passes beside "--hidden" (file names, field codes, flags of other programs)
// is ignored by the real program: it starts as without them. Run in the agenda dump mode,
// which needs no display and ends by itself with what it did.
#include <gtest/gtest.h>

#include <glib.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "standin_agenda.h"
#include "standin_fixture.h"

namespace shell {
namespace {

struct Answer {
  int status = -1;
  std::string out;
  std::string err;
};

class CommandLine : public standin::StandinTest {
 protected:
  Answer start_with(std::vector<std::string> args) {
    std::vector<std::string> env{"PATH=/usr/bin:/bin", "HOME=/nonexistent", "TZ=UTC",
                                 "BRANNOWICK_DESKTOP_AGENDA_DUMP=1", "BRANNOWICK_DESKTOP_SESSION=arguments-token",
                                 "BRANNOWICK_DESKTOP_URL=" + service().base_url()};
    std::vector<char*> envp;
    for (auto& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    args.insert(args.begin(), BRANNOWICK_DESKTOP_BINARY);
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    Answer answer;
    gchar* out = nullptr;
    gchar* err = nullptr;
    gint wait_status = 0;
    EXPECT_TRUE(g_spawn_sync(nullptr, argv.data(), envp.data(), G_SPAWN_DEFAULT, nullptr, nullptr, &out, &err,
                             &wait_status, nullptr));
    answer.out = out ? out : "";
    answer.err = err ? err : "";
    g_free(out);
    g_free(err);
    if (WIFEXITED(wait_status)) answer.status = WEXITSTATUS(wait_status);
    return answer;
  }
};

TEST_F(CommandLine, ArgumentsOtherThanHiddenAreIgnored) {
  service().set_agenda(standin::agenda_fixture("dump-busy.json"));
  const std::vector<std::vector<std::string>> cases{
      {},
      {"--bogus"},
      {"--help"},
      {"--version"},
      {"-h", "-v"},
      {"--hidden=1", "--HIDDEN"},
      {"/home/someone/picture.png", "%U"},
      {"--\x1b[2Jx", "--", "-"},
      {"--hidden", "--no-sandbox"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    Answer answer = start_with(args);
    // The start went through to the dump: the agenda printed, nothing said of the arguments.
    EXPECT_EQ(answer.status, 0);
    EXPECT_EQ(answer.err, "");
    EXPECT_TRUE(answer.out.starts_with("{") && answer.out.find("\"agenda\"") != std::string::npos) << answer.out;
  }
  EXPECT_EQ(service().requests().size(), cases.size());
}

}  // namespace
}  // namespace shell
