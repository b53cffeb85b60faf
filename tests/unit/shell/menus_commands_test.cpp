// Menu ids read into commands, and the zoom steps of the View menu.
#include <gtest/gtest.h>

#include "menus/menu_commands.h"
#include "menus/zoom.h"

namespace shell {
namespace {

// Checks two lookups behind the menus: menu_command turns an item's id into a link to open, an
// action or nothing, and next_zoom_factor picks the next zoom level. Ids match whole and by case,
// so "quit " gives nothing, while "open:quit" is a link because the prefix decides first.
TEST(MenuCommand, IdsAreMatchedWholeAndOpenTakesTheRestUnchanged) {
  const std::vector<std::pair<std::string, std::optional<MenuCommand>>> cases{
      {"open:", OpenServiceLink{""}},
      {"open:/login", OpenServiceLink{"/login"}},
      {"open:https://brannowick.example/a:b?c=%20", OpenServiceLink{"https://brannowick.example/a:b?c=%20"}},
      {"open:quit", OpenServiceLink{"quit"}},
      {"quit", MenuAction::Quit},
      {"quit-completely", MenuAction::Quit},
      {"app-update", MenuAction::CheckForUpdates},
      {"check-updates", MenuAction::CheckForUpdates},
      {"open-in-browser", MenuAction::OpenInBrowser},
      {"open-clipboard-link", MenuAction::OpenClipboardLink},
      {"toggle-login", MenuAction::ToggleLogin},
      {"zoom-reset", MenuAction::ZoomReset},
      {"quit ", std::nullopt},
      {"Quit", std::nullopt},
      {"OPEN:/login", std::nullopt},
      {"open", std::nullopt},
      {"row-3", std::nullopt},
      {"window-menu", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [id, expected] : cases) EXPECT_EQ(menu_command(id), expected) << "\"" << id << "\"";
}

// A factor within a small tolerance of a level counts as being on it: 1.0995 steps up to 1.25, not
// to 1.1. Past the last level in a direction the factor comes back unchanged, so 2.9995 is not
// rounded to 3.0. Direction 0 resets to 1.0.
TEST(Zoom, StepsFollowTheLevelsWithTheirTolerance) {
  struct Case {
    double from;
    int direction;
    double to;
  };
  const std::vector<Case> cases{
      {1.0, +1, 1.1},       {1.0, -1, 0.9},     {0.6, +1, 0.67},    {0.6, -1, 0.5},
      {3.0, +1, 3.0},       {0.5, -1, 0.5},     {4.0, +1, 4.0},     {4.0, -1, 3.0},
      {0.2, +1, 0.5},       {0.2, -1, 0.2},     {1.0995, +1, 1.25}, {1.0005, -1, 0.9},
      {2.9995, +1, 2.9995}, {2.5, 0, 1.0},      {0.2, 0, 1.0},      {0.67, +1, 0.75},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(next_zoom_factor(c.from, c.direction), c.to) << c.from << " step " << c.direction;
  }
}

}  // namespace
}  // namespace shell
