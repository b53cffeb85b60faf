/*
 * Reads the shell's start-up settings from a made-up environment and argument list, and checks the
 * resulting configuration. The environment is a map wrapped in a look-up function, so the
 * process's real variables play no part. Address, session, data folder, update feed and dump
 * switch come from the variables, while the hidden start comes from the arguments. A value that
 * cannot be used leads to a fallback plus one line on standard error, which is why both the result
 * and the printed text are checked.
 */
#include "config/config.h"

#include <gtest/gtest.h>

#include <map>

#include "urls/hosts.h"

namespace shell {
namespace {

using Env = std::map<std::string, std::string>;

// The map is captured by copy, so the returned function stays valid after a temporary map is gone.
// A missing name gives nullopt, while a variable set to empty text gives an empty string; the
// config reader has to treat both as unset.
EnvReader reader(const Env& env) {
  return [env](const char* name) -> std::optional<std::string> {
    auto found = env.find(name);
    if (found == env.end()) return std::nullopt;
    return found->second;
  };
}

// The default argument list holds just a program name, so tests about variables run without flags.
ShellConfig read(const Env& env, std::vector<std::string> args = {"brannowick-desktop"}) {
  return read_shell_config(args, reader(env));
}

TEST(ShellConfig, DefaultsWithNothingSet) {
  ShellConfig config = read({});
  auto built_in = url::parse(urls::kBuiltInOrigin);
  ASSERT_TRUE(built_in);
  EXPECT_EQ(config.origin.href(), built_in->href());
  // The home page is built from the origin's scheme, host and port, not from its full address.
  EXPECT_EQ(config.home_url.href(), built_in->origin() + "/dashboard");
  EXPECT_EQ(config.origin_hosts, std::vector<std::string>{built_in->hostname()});
  EXPECT_FALSE(config.session_override);
  EXPECT_FALSE(config.update_feed);
  EXPECT_FALSE(config.user_data_dir);
  EXPECT_FALSE(config.agenda_dump_mode);
  EXPECT_FALSE(config.start_hidden);
}

TEST(ShellConfig, OriginAndHome) {
  struct Case {
    const char* value;
    const char* origin;  // expected href of origin; null: the built-in origin
    const char* home;
    const char* host;
  };
  // The staging case shows the split: the origin keeps "/app/path?q=1", while home drops path and
  // query and becomes "/dashboard" on the same host. Surrounding blanks are trimmed, and scheme
  // and host are lower-cased.
  const Case cases[] = {
      {"http://localhost:5173", "http://localhost:5173/", "http://localhost:5173/dashboard", "localhost"},
      {"https://staging.example.org/app/path?q=1", "https://staging.example.org/app/path?q=1",
       "https://staging.example.org/dashboard", "staging.example.org"},
      {"  HTTP://Example.ORG  ", "http://example.org/", "http://example.org/dashboard", "example.org"},
      {"", nullptr, nullptr, nullptr},
      {"not a url", nullptr, nullptr, nullptr},
      {"http://[::1", nullptr, nullptr, nullptr},
      // Parses, but cannot take a path: the built-in origin.
      {"mailto:someone@example.org", nullptr, nullptr, nullptr},
  };
  auto built_in = url::parse(urls::kBuiltInOrigin);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    ShellConfig config = read({{"BRANNOWICK_DESKTOP_URL", c.value}});
    // On a fallback the home page must follow the built-in origin too, not the refused value.
    if (!c.origin) {
      EXPECT_EQ(config.origin.href(), built_in->href());
      EXPECT_EQ(config.home_url.href(), built_in->origin() + "/dashboard");
      continue;
    }
    EXPECT_EQ(config.origin.href(), c.origin);
    EXPECT_EQ(config.home_url.href(), c.home);
    EXPECT_EQ(config.origin_hosts, std::vector<std::string>{c.host});
  }
}

// A file address parses and can take a path, so it is accepted. Its missing host gives an empty
// list, not a list with one empty name.
TEST(ShellConfig, OriginWithoutHostGivesNoHosts) {
  ShellConfig config = read({{"BRANNOWICK_DESKTOP_URL", "file:///srv/app/"}});
  EXPECT_EQ(config.home_url.href(), "file:///dashboard");
  EXPECT_TRUE(config.origin_hosts.empty());
}

// The value is compared as it stands: neither trimmed nor read as a number, so "1 " and "01" leave
// the dump off.
TEST(ShellConfig, DumpSwitchIsExactlyOne) {
  const std::pair<const char*, bool> cases[] = {
      {"1", true}, {"0", false}, {"true", false}, {"01", false}, {"1 ", false}, {" 1", false}, {"", false},
  };
  for (const auto& [value, expected] : cases) {
    SCOPED_TRACE(value);
    EXPECT_EQ(read({{"BRANNOWICK_DESKTOP_AGENDA_DUMP", value}}).agenda_dump_mode, expected);
  }
}

TEST(ShellConfig, TextValuesAreTakenUntrimmedAndEmptyOrNonUnicodeIsUnset) {
  ShellConfig blank = read({{"BRANNOWICK_DESKTOP_SESSION", " "}, {"BRANNOWICK_DESKTOP_USER_DATA", " /tmp/x "}});
  // One blank counts as a value here, unlike in the address setting, where blanks are trimmed.
  EXPECT_EQ(blank.session_override, " ");
  EXPECT_EQ(blank.user_data_dir, std::filesystem::path(" /tmp/x "));

  ShellConfig empty = read({{"BRANNOWICK_DESKTOP_SESSION", ""}, {"BRANNOWICK_DESKTOP_USER_DATA", ""}});
  EXPECT_FALSE(empty.session_override);
  EXPECT_FALSE(empty.user_data_dir);

  // Three kinds of broken UTF-8 are covered: bytes that never occur in it, a lead byte without its
  // continuation (\xc3), and a continuation byte without a lead (\x80).
  const std::string not_unicode = "tok\xff\xfe";
  ShellConfig invalid = read({{"BRANNOWICK_DESKTOP_SESSION", not_unicode},
                              {"BRANNOWICK_DESKTOP_URL", "http://example.org/\xc3"},
                              {"BRANNOWICK_DESKTOP_AGENDA_DUMP", "1\x80"}});
  EXPECT_FALSE(invalid.session_override);
  EXPECT_EQ(invalid.origin.href(), url::parse(urls::kBuiltInOrigin)->href());
  // The leading "1" does not switch the dump on, because the value is dropped as a whole.
  EXPECT_FALSE(invalid.agenda_dump_mode);
}

// A value that cannot be used falls back, and says so in one line: the setting, what is wrong,
// what is used instead. The value itself is not repeated (an address may carry a password).
TEST(ShellConfig, AnUnusableValueIsOneLineOnStandardError) {
  const std::string built_in(urls::kBuiltInOrigin);
  // "localhost:8080" does parse, with "localhost" as its scheme, so it gets a wording of its own.
  // An empty address counts as unset and prints nothing. The address with a password has an
  // unclosed bracket, so it fails to parse and takes the path that prints a message.
  const struct {
    const char* name;
    std::string value;
    std::string line;  // empty: nothing is said
  } cases[] = {
      {"BRANNOWICK_DESKTOP_URL", "localhost:8080",
       "shell: BRANNOWICK_DESKTOP_URL reads as the scheme \"localhost:\" with no host (an address begins with http:// "
       "or https://); using " + built_in + "\n"},
      {"BRANNOWICK_DESKTOP_URL", "not a url", "shell: BRANNOWICK_DESKTOP_URL is not an absolute address; using " + built_in + "\n"},
      {"BRANNOWICK_DESKTOP_URL", "https://user:s3cret@[::1", "shell: BRANNOWICK_DESKTOP_URL is not an absolute address; using " + built_in + "\n"},
      {"BRANNOWICK_DESKTOP_URL", "http://example.org/\xc3", "shell: BRANNOWICK_DESKTOP_URL is not valid UTF-8; using " + built_in + "\n"},
      {"BRANNOWICK_DESKTOP_URL", "http://localhost:8080", ""},
      {"BRANNOWICK_DESKTOP_URL", "", ""},
      {"BRANNOWICK_DESKTOP_UPDATE_FEED", "::nope",
       "shell: BRANNOWICK_DESKTOP_UPDATE_FEED is not an absolute address; using the built-in update feed\n"},
      {"BRANNOWICK_DESKTOP_AGENDA_DUMP", "true",
       "shell: BRANNOWICK_DESKTOP_AGENDA_DUMP is not exactly 1; using the normal start (no agenda dump)\n"},
      {"BRANNOWICK_DESKTOP_AGENDA_DUMP", "1", ""},
      {"BRANNOWICK_DESKTOP_SESSION", "tok\xff", "shell: BRANNOWICK_DESKTOP_SESSION is not valid UTF-8; using the session cookie of the pages\n"},
      {"BRANNOWICK_DESKTOP_USER_DATA", "/srv/\xfe", "shell: BRANNOWICK_DESKTOP_USER_DATA is not valid UTF-8; using the default data folder\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "=" + c.value);
    ::testing::internal::CaptureStderr();
    (void)read({{c.name, c.value}});
    // The capture must be ended before the checks, or their own failure output could land in it.
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(said, c.line);
    EXPECT_EQ(said.find("s3cret"), std::string::npos);
  }
}

// An unusable feed leaves the field unset; the config does not fill in the built-in feed itself.
TEST(ShellConfig, UpdateFeedParsesOrIsNone) {
  EXPECT_EQ(read({{"BRANNOWICK_DESKTOP_UPDATE_FEED", "http://127.0.0.1:9/latest.json"}}).update_feed->href(),
            "http://127.0.0.1:9/latest.json");
  EXPECT_FALSE(read({{"BRANNOWICK_DESKTOP_UPDATE_FEED", "::nope"}}).update_feed);
}

// The flag must equal one whole argument, at whatever position, including the first. An empty
// argument list is accepted as well.
TEST(ShellConfig, HiddenFlagSpellings) {
  const std::pair<std::vector<std::string>, bool> cases[] = {
      {{"brannowick-desktop", "--hidden"}, true},
      {{"brannowick-desktop", "--x", "--hidden", "--y"}, true},
      {{"--hidden"}, true},  // the program's own path counts too
      {{"brannowick-desktop", "--Hidden"}, false},
      {{"brannowick-desktop", "--hidden=1"}, false},
      {{"brannowick-desktop", "-hidden"}, false},
      {{"brannowick-desktop", " --hidden"}, false},
      {{}, false},
  };
  for (const auto& [args, expected] : cases) {
    EXPECT_EQ(read({}, args).start_hidden, expected) << ::testing::PrintToString(args);
  }
}

}  // namespace
}  // namespace shell
