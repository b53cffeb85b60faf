// Start at log-in as an XDG autostart entry: the Exec quoting, and the entry written, read and
// removed in a private configuration folder, checked with desktop-file-validate.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <glib.h>

#include "fw/autostart.h"

namespace {

namespace fs = std::filesystem;

// What a desktop runs for an Exec value: the string escapes undone, field codes expanded (only
// "%%" here), then the words split as GLib does for desktop entries.
std::vector<std::string> command_line_of(const std::string& exec_value) {
  // The value is put into a minimal key file so that GLib itself undoes the string escapes,
  // turning a doubled backslash into one and \n into a line break.
  std::string entry = "[Desktop Entry]\nExec=" + exec_value + "\n";
  g_autoptr(GKeyFile) file = g_key_file_new();
  EXPECT_TRUE(g_key_file_load_from_data(file, entry.data(), entry.size(), G_KEY_FILE_NONE, nullptr));
  // On failure this is null; the loop below then adds nothing and the result is an empty list.
  g_autofree gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
  std::string expanded;
  // Keeps the first percent sign of a pair and skips the second, so 100%% becomes 100%.
  for (const char* c = exec; c && *c; ++c) {
    expanded += *c;
    if (*c == '%' && c[1] == '%') ++c;
  }
  gchar** argv = nullptr;
  std::vector<std::string> words;
  // Parsing fails on unbalanced quotes or on text without words. The list then stays empty and the
  // caller's comparison fails; argv is set, and must be freed, only on success.
  if (g_shell_parse_argv(expanded.c_str(), nullptr, &argv, nullptr)) {
    for (gchar** word = argv; *word; ++word) words.emplace_back(*word);
    g_strfreev(argv);
  }
  return words;
}

// Two layers are applied when writing: quoting for the command line, then the escapes of a key
// file string. The reader above undoes them in the opposite order.
TEST(AutostartExec, QuotesWhatTheSpecificationReservesAndRoundTrips) {
  struct Case {
    std::vector<std::string> arguments;
    std::string exec;
  };
  // In the fifth case one backslash ends up as four: quoting makes it two, and string escaping
  // doubles each of those. A double quote gets one backslash from quoting, which string escaping
  // then doubles. Line break and tab need only the string layer. The last case writes an empty
  // argument as a pair of quotes, or it would vanish when the line is split.
  const std::vector<Case> cases{
      {{"/usr/bin/brannowick-desktop", "--hidden"}, "/usr/bin/brannowick-desktop --hidden"},
      {{"/opt/My Apps/brannowick", "--hidden"}, "\"/opt/My Apps/brannowick\" --hidden"},
      {{"/opt/100%/app"}, "/opt/100%%/app"},
      {{"/opt/it's/app"}, "\"/opt/it's/app\""},
      {{"/opt/a\"b$c`d\\e/app"}, "\"/opt/a\\\\\"b\\\\$c\\\\`d\\\\\\\\e/app\""},
      {{"/opt/semi;colon&(x)|<y>~#*?/app"}, "\"/opt/semi;colon&(x)|<y>~#*?/app\""},
      {{"/opt/line\nbreak\ttab/app"}, "\"/opt/line\\nbreak\\ttab/app\""},
      {{"/opt/caf\u00e9/app", ""}, "/opt/caf\u00e9/app \"\""},
  };
  for (const auto& c : cases) {
    auto exec = fw::desktop_exec_value(c.arguments);
    // Must be an ASSERT, because the value is dereferenced in the next lines.
    ASSERT_TRUE(exec) << exec.error();
    EXPECT_EQ(*exec, c.exec);
    EXPECT_EQ(command_line_of(*exec), c.arguments) << *exec;
  }
}

// Refused are an empty argument list, a control character without an escape, bytes that are not
// UTF-8, and an entry name that is empty or would lead out of the autostart folder.
TEST(AutostartExec, RefusesWhatCannotBeWritten) {
  EXPECT_FALSE(fw::desktop_exec_value({}));
  EXPECT_FALSE(fw::desktop_exec_value({"/opt/bell\x07/app"}));
  EXPECT_FALSE(fw::desktop_exec_value({"/opt/\xff\xfe/app"}));
  // Construction accepts any name; the refusal comes when the path is asked for.
  EXPECT_FALSE(fw::Autostart("../escape", "Brannowick", {}).entry_path());
  EXPECT_FALSE(fw::Autostart("", "Brannowick", {}).entry_path());
}

class AutostartEntry : public testing::Test {
 protected:
  void SetUp() override {
    // This has to be a writable array, since mkdtemp replaces the X characters in place.
    char folder[] = "/tmp/autostart-test-XXXXXX";
    ASSERT_TRUE(mkdtemp(folder));
    root_ = folder;
    // The config folder is named but not created, so enable() has to make it along with autostart
    // inside it.
    setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
  }
  void TearDown() override { fs::remove_all(root_); }

  // Returns 0 only if the validator ran and accepted the file. Its error stream is joined to the
  // output, so the caller can show the complaint.
  static int validate(const fs::path& file, std::string* output) {
    std::string command = "desktop-file-validate '" + file.string() + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    char buffer[512];
    while (pipe && fgets(buffer, sizeof buffer, pipe)) *output += buffer;
    return pipe ? pclose(pipe) : -1;
  }

  static std::string read(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  fs::path root_;
  // This member is built before SetUp sets XDG_CONFIG_HOME, so the tests hold only while Autostart
  // reads the variable at each call and not in its constructor.
  fw::Autostart autostart_{"example.brannowick.desktop", "Brannowick", {"--hidden"}};
};

TEST_F(AutostartEntry, EnableWritesAValidEntryThatStartsHiddenAndDisableRemovesIt) {
  // The suffix is added to the whole name, which itself ends in desktop, hence the doubled ending.
  fs::path entry = root_ / "config" / "autostart" / "example.brannowick.desktop.desktop";
  EXPECT_EQ(autostart_.entry_path(), entry);
  // Comparing with false also demands that there is an answer: an error would not be equal to it.
  EXPECT_EQ(autostart_.is_enabled(), false);
  EXPECT_TRUE(autostart_.disable()) << "nothing to remove is fine";

  ASSERT_TRUE(autostart_.enable());
  ASSERT_TRUE(fs::exists(entry));
  std::string output;
  EXPECT_EQ(validate(entry, &output), 0) << output;
  // Checked besides the status, so that a mere warning or hint from the validator fails too.
  EXPECT_EQ(output, "");
  // The entry must start the program that enabled it, which here is the test binary itself.
  auto exec = fw::desktop_exec_value({fs::read_symlink("/proc/self/exe").string(), "--hidden"});
  ASSERT_TRUE(exec);
  EXPECT_NE(read(entry).find("\nExec=" + *exec + "\n"), std::string::npos) << read(entry);
  EXPECT_EQ(autostart_.is_enabled(), true);

  ASSERT_TRUE(autostart_.disable());
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_EQ(autostart_.is_enabled(), false);
}

TEST_F(AutostartEntry, EntryForAnAwkwardPathStillValidates) {
  // The path is passed in as text, so no such program has to exist. Its space, quotes, percent and
  // dollar sign exercise quoting, doubling and escaping together.
  auto text = autostart_.entry_text("/opt/Bran nowick \"beta\"/100% $HOME/app");
  ASSERT_TRUE(text);
  fs::path file = root_ / "awkward.desktop";
  std::ofstream(file) << *text;
  std::string output;
  EXPECT_EQ(validate(file, &output), 0) << output << *text;
}

TEST_F(AutostartEntry, AnEntrySwitchedOffByTheDesktopCountsAsOff) {
  ASSERT_TRUE(autostart_.enable());
  fs::path entry = *autostart_.entry_path();
  // Either line replaces the enabled one and must be enough to switch the entry off.
  for (std::string line : {"Hidden=true", "X-GNOME-Autostart-enabled=false"}) {
    std::string text = read(entry);
    // Relies on enable() writing exactly this line; without it find gives npos and replace throws.
    text.replace(text.find("X-GNOME-Autostart-enabled=true"), std::string("X-GNOME-Autostart-enabled=true").size(), line);
    std::ofstream(entry) << text;
    EXPECT_EQ(autostart_.is_enabled(), false) << line;
    // Writes a fresh entry, so the next round again finds the line it replaces.
    ASSERT_TRUE(autostart_.enable());
  }
  std::ofstream(entry) << "not a desktop entry\n";
  // Without a comparison this tests that no answer is held, unlike the check against false above.
  EXPECT_FALSE(autostart_.is_enabled()) << "an unreadable entry is an error, not a yes or no";
}

TEST_F(AutostartEntry, ARelativeConfigHomeIsIgnored) {
  setenv("XDG_CONFIG_HOME", "relative/config", 1);
  auto path = autostart_.entry_path();
  ASSERT_TRUE(path);
  EXPECT_TRUE(path->is_absolute());
  EXPECT_EQ(path->parent_path().parent_path().filename(), ".config");
}

}  // namespace
