// The Bridge folder and files as the shell finds them: environment cases, and files that a
// hostile or broken folder may hold in their place.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "bridge/bridge_files.h"
#include "config/folders.h"

namespace {

namespace fs = std::filesystem;

// Gives each test a folder of its own and an environment without BRANNOWICK_BRIDGE_CONFIG, so a
// developer's real Bridge settings do not leak in.
class BridgeFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name together keep tests running in parallel out of each other's
    // folders.
    dir_ = fs::temp_directory_path() / ("bridge-files-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an earlier run with the same process id may have left after a crash.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // Copied into a string, because a later setenv or unsetenv may invalidate the pointer from
    // getenv.
    if (const char* home = std::getenv("HOME")) saved_home_ = home;
    unsetenv("BRANNOWICK_BRIDGE_CONFIG");
  }
  void TearDown() override {
    unsetenv("BRANNOWICK_BRIDGE_CONFIG");
    if (saved_home_) setenv("HOME", saved_home_->c_str(), 1);
    fs::remove_all(dir_);
  }
  // The temporary stream is closed at the end of the statement, so the text is on file before the
  // next call reads it. Earlier content is cut off, and zero bytes are written like others.
  void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

  fs::path dir_;
  std::optional<std::string> saved_home_;
};

TEST_F(BridgeFilesTest, FolderFromTheEnvironment) {
  struct Case {
    std::optional<std::string> config;
    std::optional<std::string> home;
    std::optional<fs::path> folder;
  };
  // Without HOME (or with it empty) the user database names the home folder, as it does for
  // the data folder.
  const passwd* user = ::getpwuid(::getuid());
  // Without an entry in the user database there is nothing to compare with, and building a path
  // from a null pointer would crash.
  ASSERT_TRUE(user && user->pw_dir && *user->pw_dir);
  const fs::path from_database = fs::path(user->pw_dir) / ".brannowick";
  // The folder is the parent of the named file: /srv/x/my-config.json gives /srv/x. An empty
  // variable counts as unset and falls back to .brannowick in the home folder. A bare bridge.json
  // gives a path that is present but empty, which differs from the missing result for "/", where
  // no file is named.
  const std::vector<Case> cases{
      {"/srv/x/my-config.json", "/home/u", fs::path("/srv/x")},
      {"", "/home/u", fs::path("/home/u/.brannowick")},
      {"bridge.json", "/home/u", fs::path("")},
      {"/", "/home/u", std::nullopt},
      {std::nullopt, "", from_database},
      {std::nullopt, std::nullopt, from_database},
  };
  for (const auto& c : cases) {
    // Set to empty and not set at all are separate states of the environment, so each row puts
    // both variables into exactly the state it names.
    if (c.config) setenv("BRANNOWICK_BRIDGE_CONFIG", c.config->c_str(), 1); else unsetenv("BRANNOWICK_BRIDGE_CONFIG");
    if (c.home) setenv("HOME", c.home->c_str(), 1); else unsetenv("HOME");
    EXPECT_EQ(shell::bridge_config_dir(), c.folder) << c.config.value_or("(unset)") << " " << c.home.value_or("(unset)");
  }
}

// The Bridge's folder and the shell's data folder come from one home folder, whether HOME
// names it or, without HOME, the user database does.
TEST_F(BridgeFilesTest, BridgeFolderAndDataFolderShareTheirHome) {
  const char* saved_config_home = std::getenv("XDG_CONFIG_HOME");
  std::optional<std::string> config_home = saved_config_home ? std::optional<std::string>(saved_config_home) : std::nullopt;
  // Otherwise the data folder could follow this variable, and the comparison with the home folder
  // would say nothing.
  unsetenv("XDG_CONFIG_HOME");
  for (std::optional<std::string> home : {std::optional<std::string>("/home/u"), std::optional<std::string>()}) {
    if (home) setenv("HOME", home->c_str(), 1); else unsetenv("HOME");
    auto bridge = shell::bridge_config_dir();
    ASSERT_TRUE(bridge);
    auto data = shell::shell_data_folder(shell::ShellConfig{}, "example.brannowick.desktop");
    // The Bridge folder lies directly in the home folder and the data folder two levels below it,
    // hence one parent step against two.
    EXPECT_EQ(bridge->parent_path(), data.parent_path().parent_path()) << home.value_or("(unset)");
    EXPECT_EQ(bridge->parent_path(), shell::home_folder());
  }
  if (config_home) setenv("XDG_CONFIG_HOME", config_home->c_str(), 1);
}

// Only the configuration file's name can be chosen. The status keeps its fixed name and is looked
// for in the same folder.
TEST_F(BridgeFilesTest, ConfigurationIsReadFromTheNamedFileAndStatusBesideIt) {
  setenv("BRANNOWICK_BRIDGE_CONFIG", (dir_ / "elsewhere.conf").c_str(), 1);
  write(dir_ / "elsewhere.conf", R"({"server":"s","token":"t","deviceId":"d","robotName":"Robo"})");
  write(dir_ / "bridge-status.json", R"({"pid":42,"host":"Brannowick"})");
  ASSERT_TRUE(shell::read_bridge_config());
  EXPECT_EQ(shell::read_bridge_config()->robot_name, "Robo");
  ASSERT_TRUE(shell::read_bridge_status());
  EXPECT_EQ(shell::read_bridge_status()->pid, 42u);
  // Read afresh each time: a change counts at the next call.
  fs::remove(dir_ / "elsewhere.conf");
  EXPECT_FALSE(shell::read_bridge_config());
}

// What may lie where a file is expected; none of it may block, crash or give a record.
TEST_F(BridgeFilesTest, FilesThatAreNotSmallRegularFilesGiveNothingAtOnce) {
  const fs::path path = dir_ / "bridge.json";
  setenv("BRANNOWICK_BRIDGE_CONFIG", path.c_str(), 1);
  // A complete, valid configuration, so a refusal of the oversized case can only come from its
  // length.
  const std::string good = R"({"server":"s","token":"t","deviceId":"d"})";
  // Several of these would hang or flood a plain read: opening a fifo waits for a writer, and
  // /dev/zero never ends. The oversized file is valid JSON followed by spaces, which a parser
  // alone would accept. The link to /dev/zero shows that what lies behind a link is judged too.
  std::vector<std::pair<std::string, std::function<void()>>> cases{
      {"missing", [] {}},
      {"folder", [&] { fs::create_directories(path); }},
      {"fifo without writer", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
      {"oversized", [&] { write(path, good + std::string(shell::kMaxBridgeJsonBytes, ' ')); }},
      {"dangling link", [&] { fs::create_symlink(dir_ / "nowhere", path); }},
      {"device", [&] { fs::create_symlink("/dev/zero", path); }},
      {"binary", [&] { write(path, std::string("\x00\xff\xfe{", 4)); }},
  };
  for (auto& [name, make] : cases) {
    // Removes a link itself and not its target, so the device case leaves /dev/zero alone.
    fs::remove_all(path);
    make();
    // The steady clock is not moved by changes of the system time, so the one-second bound holds.
    auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(shell::read_bridge_config()) << name;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1)) << name;
  }
  fs::remove_all(path);
  // The counterpart to the oversized case: the same text with 1000 spaces is read, so trailing
  // spaces as such are no reason for refusal.
  write(path, good + std::string(1000, ' '));
  EXPECT_TRUE(shell::read_bridge_config());
}

TEST_F(BridgeFilesTest, ExecutableCountsOnlyAboveTheSizeLimit) {
  const fs::path exe = dir_ / "brannowick-bridge";
  // The limit itself is included: 1,048,576 bytes is found and one byte less is not.
  const std::vector<std::pair<std::uintmax_t, bool>> sizes{{0, false}, {1'048'575, false}, {1'048'576, true}};
  for (auto [size, found] : sizes) {
    fs::remove_all(exe);
    // resize_file needs an existing file. Growing it leaves a hole, so no megabyte has to be
    // written.
    std::ofstream(exe).close();
    fs::resize_file(exe, size);
    EXPECT_EQ(shell::find_bridge_executable_in(dir_).has_value(), found) << size;
  }
  fs::remove_all(exe);
  fs::create_directories(exe);
  EXPECT_FALSE(shell::find_bridge_executable_in(dir_)) << "a folder";
}

TEST_F(BridgeFilesTest, LogIsCreatedWithItsFolderAndOnlyGrows) {
  // Neither of the two folders exists yet; opening the log must create both.
  const fs::path log = dir_ / "new" / "deeper" / "bridge-app.log";
  {
    auto fd = shell::open_bridge_log(log);
    ASSERT_TRUE(fd);
    ASSERT_EQ(::write(fd->get(), "one\n", 4), 4);
  }
  {
    // The first descriptor's holder is gone by now, so this is a fresh open. It must append:
    // truncating would lose the first line, and starting at offset 0 would overwrite it.
    auto fd = shell::open_bridge_log(log);
    ASSERT_TRUE(fd);
    ASSERT_EQ(::write(fd->get(), "two\n", 4), 4);
  }
  std::ifstream in(log);
  std::string all((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(all, "one\ntwo\n");
  EXPECT_FALSE(shell::open_bridge_log("bridge-app.log")) << "a path without a folder";
  // Opening a fifo for writing normally waits for a reader, so the log must refuse it and not
  // stall the shell.
  ASSERT_EQ(::mkfifo((dir_ / "fifo.log").c_str(), 0600), 0);
  EXPECT_FALSE(shell::open_bridge_log(dir_ / "fifo.log"));
}

TEST_F(BridgeFilesTest, SmallFileIsReplacedButAFifoInItsPlaceIsRefusedAtOnce) {
  const fs::path marker = dir_ / "desktop-paused";
  // Longer than its replacement, so a leftover tail would show if the file were overwritten
  // without being cut.
  write(marker, "an older and longer content\n");
  EXPECT_TRUE(shell::write_small_file(marker, "new\n"));
  std::ifstream in(marker);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "new\n");
  fs::remove(marker);
  ASSERT_EQ(::mkfifo(marker.c_str(), 0600), 0);
  auto started = std::chrono::steady_clock::now();
  // No reader exists, so an ordinary open would block here; the time check below catches that.
  EXPECT_FALSE(shell::write_small_file(marker, "new\n"));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
}

TEST_F(BridgeFilesTest, LogTailIsTheLastBytesWhenTheyAreUtf8) {
  // The log is looked for beside the configuration file, which itself need not exist: it is not
  // written in this test.
  setenv("BRANNOWICK_BRIDGE_CONFIG", (dir_ / "bridge.json").c_str(), 1);
  const fs::path log = dir_ / "bridge-app.log";
  // 5006 bytes in total, more than the tail holds, so the result must have exactly the limit's
  // size and still end with the last line.
  write(log, std::string(5000, 'a') + "\nlast\n");
  ASSERT_TRUE(shell::read_bridge_log_tail());
  EXPECT_EQ(shell::read_bridge_log_tail()->size(), shell::kLogTailBytes);
  EXPECT_TRUE(shell::read_bridge_log_tail()->ends_with("\nlast\n"));
  // The last 4096 bytes begin inside a two-byte character.
  std::string text = "\xc3\xa9";
  // The text is 2 + 4095 = 4097 bytes long, so a tail of 4096 starts at the second byte of the
  // character. The result is then nothing at all, not a tail trimmed to the next whole character.
  text += std::string(4095, 'b');
  write(log, text);
  EXPECT_FALSE(shell::read_bridge_log_tail());
  // A file shorter than the limit is returned whole.
  write(log, "short\n");
  EXPECT_EQ(shell::read_bridge_log_tail(), "short\n");
}

}  // namespace
