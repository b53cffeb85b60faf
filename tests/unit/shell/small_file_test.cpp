// Reading small files that something hostile may have replaced: a FIFO with no writer, a link
// to an endless device, a file far too large. None of them may block or cost more than the
// limit; only regular files are read.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <pwd.h>

#include "config/folders.h"
#include "fw/autostart.h"
#include "fw/file.h"

namespace {

namespace fs = std::filesystem;
using Kind = fw::FileReadError::Kind;

// Each fixture test gets a fresh folder under /tmp, and the helpers fill it with files, FIFOs and
// links and return their paths. Both fixture tests then walk a table of cases and time each read:
// one calls fw::read_small_file directly, the other goes through fw::Autostart, whose entry path
// receives each obstacle in turn. The last test needs no files. It changes the process environment
// and compares the folders the shell derives from it.
class HostileFiles : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X's in place, so the template has to be a writable array.
    char folder[] = "/tmp/small-file-test-XXXXXX";
    // A failure here also skips the test body, so no case runs without its folder.
    ASSERT_TRUE(mkdtemp(folder));
    root_ = folder;
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path write(const std::string& name, const std::string& content) {
    // The temporary stream closes at the end of this statement, so the content is written out
    // before the path is returned.
    std::ofstream(root_ / name, std::ios::binary) << content;
    return root_ / name;
  }
  fs::path fifo(const std::string& name) {
    // This only creates the node. No test opens the writing end, so a plain blocking open for
    // reading would wait.
    EXPECT_EQ(mkfifo((root_ / name).c_str(), 0600), 0);
    return root_ / name;
  }
  fs::path link(const std::string& name, const fs::path& target) {
    // The target need not exist, which the dangling case relies on.
    fs::create_symlink(target, root_ / name);
    return root_ / name;
  }

  fs::path root_;
};

TEST_F(HostileFiles, OnlyRegularFilesWithinTheLimitAreRead) {
  constexpr std::size_t limit = 16;
  struct Case {
    const char* what;
    fs::path path;
    std::optional<std::string> content;  // none: refused
    // Read only when content is none, so accepted cases leave it out.
    Kind refusal = Kind::Missing;
  };
  // The limit is inclusive: 16 bytes are read, 17 give TooLarge.
  const fs::path exact = write("exact", std::string(limit, 'x'));
  const std::vector<Case> cases{
      {"a small file", write("small", "{\"url\":1}"), "{\"url\":1}"},
      {"an empty file", write("empty", ""), ""},
      {"a file of exactly the limit", exact, std::string(limit, 'x')},
      {"one byte over the limit", write("over", std::string(limit + 1, 'x')), std::nullopt, Kind::TooLarge},
      {"a link to a regular file", link("to-small", root_ / "small"), "{\"url\":1}"},
      {"nothing there", root_ / "absent", std::nullopt, Kind::Missing},
      {"a dangling link", link("dangling", root_ / "absent"), std::nullopt, Kind::Missing},
      {"a FIFO without a writer", fifo("fifo"), std::nullopt, Kind::NotRegular},
      {"a link to a FIFO", link("to-fifo", root_ / "fifo"), std::nullopt, Kind::NotRegular},
      {"a link to /dev/zero", link("zero", "/dev/zero"), std::nullopt, Kind::NotRegular},
      {"a link to /dev/urandom", link("random", "/dev/urandom"), std::nullopt, Kind::NotRegular},
      {"a folder", root_, std::nullopt, Kind::NotRegular},
      {"a path through a file", root_ / "small" / "below", std::nullopt, Kind::Missing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto started = std::chrono::steady_clock::now();
    auto read = fw::read_small_file(c.path, limit);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    if (c.content) {
      ASSERT_TRUE(read) << read.error().message;
      EXPECT_EQ(*read, *c.content);
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().kind, c.refusal) << read.error().message;
      // The message must name the path as it was passed in: for a link, the link and not its
      // target.
      EXPECT_NE(read.error().message.find(c.path.string()), std::string::npos);
    }
  }
}

TEST_F(HostileFiles, AnAutostartEntryThatIsNoRegularFileCountsAsAbsent) {
  setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
  fw::Autostart autostart("example.brannowick.desktop", "Brannowick", {"--hidden"});
  auto entry = autostart.entry_path();
  ASSERT_TRUE(entry);
  // Neither mkfifo nor create_symlink makes missing parent folders.
  fs::create_directories(entry->parent_path());
  const std::string enabled = "[Desktop Entry]\nType=Application\nName=B\nExec=b --hidden\n";
  // The file starts with the same valid entry and pads it with a comment of 204800 bytes, so its
  // size is what sets it apart from an enabled entry.
  const auto huge = write("huge.desktop", enabled + "# " + std::string(200 * 1024, 'x') + "\n");
  struct Case {
    const char* what;
    // Deferred because all cases use the same path, which must be cleared before each one.
    std::function<void()> place;
  };
  const std::vector<Case> cases{
      {"a FIFO", [&] { ASSERT_EQ(mkfifo(entry->c_str(), 0600), 0); }},
      {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", *entry); }},
      {"a file of 200 KiB", [&] { fs::create_symlink(huge, *entry); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Removes a link itself, never its target. The first round finds nothing, which is no error;
    // later rounds clear the entry that enable() left.
    fs::remove(*entry);
    c.place();
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(autostart.is_enabled(), false);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    // Switching it on replaces whatever stood there with a real entry.
    ASSERT_TRUE(autostart.enable());
    EXPECT_EQ(autostart.is_enabled(), true);
  }
}

// With no HOME and no XDG folders the data folder is still the user's own, from the user
// database, never a folder every user shares.
TEST(ShellFolders, WithoutHomeOrXdgVariablesTheFoldersAreTheUsersOwn) {
  for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "TMPDIR"}) unsetenv(name);
  const passwd* user = getpwuid(getuid());
  ASSERT_TRUE(user);
  // Copied at once, since a later user database call may overwrite the record getpwuid returned.
  const fs::path home = user->pw_dir;
  EXPECT_EQ(shell::shell_data_folder(shell::ShellConfig{}, "example.brannowick.desktop"),
            home / ".config" / "example.brannowick.desktop");
  EXPECT_EQ(shell::shell_cache_folder("example.brannowick.desktop"), home / ".cache" / "example.brannowick.desktop");

  shell::ShellConfig configured;
  configured.user_data_dir = "/srv/profiles/ada";
  // A configured folder is used as it stands, without the id appended.
  EXPECT_EQ(shell::shell_data_folder(configured, "example.brannowick.desktop"), "/srv/profiles/ada");
  // The XDG rules require absolute paths, so a relative value counts as unset and the result falls
  // back to .config in the home folder.
  setenv("XDG_CONFIG_HOME", "relative/config", 1);
  EXPECT_EQ(shell::shell_data_folder(shell::ShellConfig{}, "id"), home / ".config" / "id");
  setenv("XDG_CONFIG_HOME", "/xdg/config", 1);
  EXPECT_EQ(shell::shell_data_folder(shell::ShellConfig{}, "id"), "/xdg/config/id");
}

}  // namespace
