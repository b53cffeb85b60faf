// Shortcut texts of the menus read into GDK keys and modifiers.
#include <gtest/gtest.h>

#include "fw/menu.h"

namespace {

// Feeds shortcut texts to fw::parse_accelerator and compares the GDK key and modifier mask it
// gives, then checks that fw::MenuItem::create applies the same reading. The short names below
// keep the expected masks readable; a row without modifiers expects 0.
constexpr auto kCtrl = GDK_CONTROL_MASK;
constexpr auto kShift = GDK_SHIFT_MASK;
constexpr auto kAlt = GDK_MOD1_MASK;

// Modifiers may come in either order and in any of the listed spellings. Letter keys come out in
// lower case, so "CmdOrCtrl+Q" gives q without Shift. A final + is the key itself: "CmdOrCtrl++"
// is Ctrl with plus.
TEST(Accelerator, ReadsModifiersAndKeys) {
  struct Case {
    std::string text;
    guint key;
    int modifiers;
  };
  const std::vector<Case> cases{
      {"CmdOrCtrl+Q", GDK_KEY_q, kCtrl},
      {"CommandOrControl+t", GDK_KEY_t, kCtrl},
      {"CmdOrCtrl+Shift+H", GDK_KEY_h, kCtrl | kShift},
      {"Alt+CmdOrCtrl+I", GDK_KEY_i, kCtrl | kAlt},
      {"CmdOrCtrl+[", GDK_KEY_bracketleft, kCtrl},
      {"CmdOrCtrl+]", GDK_KEY_bracketright, kCtrl},
      {"CmdOrCtrl+=", GDK_KEY_equal, kCtrl},
      {"CmdOrCtrl+-", GDK_KEY_minus, kCtrl},
      {"CmdOrCtrl+0", GDK_KEY_0, kCtrl},
      {"CmdOrCtrl++", GDK_KEY_plus, kCtrl},
      {"CmdOrCtrl+Plus", GDK_KEY_plus, kCtrl},
      {"+", GDK_KEY_plus, 0},
      {"F11", GDK_KEY_F11, 0},
      {"shift+f24", GDK_KEY_F24, kShift},
      {"ctrl+PageDown", GDK_KEY_Page_Down, kCtrl},
      {"Super+Space", GDK_KEY_space, GDK_SUPER_MASK},
      {"Ctrl+\u00e9", GDK_KEY_eacute, kCtrl},
  };
  for (const auto& c : cases) {
    auto parsed = fw::parse_accelerator(c.text);
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.error();
    EXPECT_EQ(parsed->key, c.key) << c.text;
    EXPECT_EQ(static_cast<int>(parsed->modifiers), c.modifiers) << c.text;
  }
}

// Function keys run from F1 to F24 without leading zeros, so F0, F25 and "F011" fail. "Ctrl+Shift"
// has modifiers but no key, and "\xff" is not valid UTF-8.
TEST(Accelerator, RefusesWhatNamesNoKey) {
  for (std::string text : {"", "CmdOrCtrl+", "+Q", "Ctrl++Q", "Hyper+Q", "CmdOrCtrl+Foo", "Ctrl+Shift", "F0", "F25",
                           "F011", "Ctrl+ ", "Ctrl+\xff"}) {
    auto parsed = fw::parse_accelerator(text);
    EXPECT_FALSE(parsed) << "\"" << text << "\"";
    if (!parsed) {
      EXPECT_NE(parsed.error().find("shortcut"), std::string::npos);
    }
  }
}

// An unreadable shortcut or an empty id makes create fail as a whole, instead of giving an item
// without its shortcut.
TEST(Accelerator, ItemsWithABadShortcutAreNotCreated) {
  EXPECT_FALSE(fw::MenuItem::create("zoom-in", "Zoom In", true, "CmdOrCtrl+Banana"));
  EXPECT_FALSE(fw::MenuItem::create("", "No id", true));
  auto item = fw::MenuItem::create("zoom-in", "Zoom In", true, "CmdOrCtrl+=");
  ASSERT_TRUE(item);
  EXPECT_EQ((*item)->accelerator(), (fw::Accelerator{GDK_KEY_equal, kCtrl}));
}

}  // namespace
