// --help, --version and an unknown flag, asked of the real program with no display at all: each
// is answered on the right stream with the usual exit status, and nothing else starts.
#include <gtest/gtest.h>

#include <glib.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "context/context_rows.h"

namespace shell {
namespace {

struct Answer {
  int status = -1;
  std::string out;
  std::string err;
};

Answer ask(std::vector<std::string> args) {
  std::vector<std::string> env{"PATH=/usr/bin:/bin", "HOME=/nonexistent"};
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

TEST(CommandLine, HelpAndVersionAreAnsweredWithoutADisplay) {
  const std::string version = std::string(built_in_config_rows().package_name) + " " +
                              std::string(built_in_config_rows().version) + "\n";
  for (const auto& args : std::vector<std::vector<std::string>>{{"--help"}, {"--hidden", "--help"}, {"--version", "--help"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    Answer help = ask(args);
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    EXPECT_TRUE(help.out.starts_with("Usage: brannowick-desktop [--hidden]\n")) << help.out;
    for (const char* named : {"--hidden", "--version", "BRANNOWICK_DESKTOP_URL", "BRANNOWICK_DESKTOP_SESSION",
                              "BRANNOWICK_DESKTOP_UPDATE_FEED", "BRANNOWICK_DESKTOP_USER_DATA",
                              "BRANNOWICK_DESKTOP_AGENDA_DUMP", "BRANNOWICK_BRIDGE_CONFIG"}) {
      EXPECT_NE(help.out.find(named), std::string::npos) << named;
    }
  }
  for (const auto& args : std::vector<std::vector<std::string>>{{"--version"}, {"--hidden", "--version"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    Answer answer = ask(args);
    EXPECT_EQ(answer.status, 0);
    EXPECT_EQ(answer.out, version);
    EXPECT_EQ(answer.err, "");
  }
}

TEST(CommandLine, AnUnknownFlagIsOneLineAndStatusTwo) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--bogus"}, "brannowick-desktop: unknown option '--bogus' (see --help)\n"},
      {{"-h"}, "brannowick-desktop: unknown option '-h' (see --help)\n"},
      {{"--hidden=1"}, "brannowick-desktop: unknown option '--hidden=1' (see --help)\n"},
      // Refused before --help is looked at, and shown without its control bytes.
      {{"--\x1b[2Jx", "--help"}, "brannowick-desktop: unknown option '--?[2Jx' (see --help)\n"},
  };
  for (const auto& [args, line] : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    Answer answer = ask(args);
    EXPECT_EQ(answer.status, 2);
    EXPECT_EQ(answer.out, "");
    EXPECT_EQ(answer.err, line);
  }
}

}  // namespace
}  // namespace shell
