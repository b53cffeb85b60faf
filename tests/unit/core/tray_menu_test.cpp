/*
 * Checks the mapping between tray menu rows and the text ids they carry. A command turns into an
 * id and a chosen id back into the command, while a row without a command gets an id from its
 * position. Whole menus are also compared by value, so a difference in one row is noticed.
 */
#include "tray/tray_menu.h"

#include <gtest/gtest.h>

namespace {

using tray::FixedCommand;
using tray::TrayCommand;

// What follows "open:" is kept verbatim, further colons included, and even an empty address
// survives the round trip.
TEST(TrayCommandId, EveryCommandHasItsIdAndReadsBack) {
  const std::vector<std::pair<TrayCommand, std::string>> cases{
      {tray::open_command("/login"), "open:/login"},
      {tray::open_command("https://x.example/a?b=c:d#e"), "open:https://x.example/a?b=c:d#e"},
      {tray::open_command(""), "open:"},
      {FixedCommand::agenda_refresh, "agenda-refresh"},
      {FixedCommand::show_window, "show-window"},
      {FixedCommand::toggle_login, "toggle-login"},
      {FixedCommand::quit_completely, "quit-completely"},
      {FixedCommand::check_updates, "check-updates"},
      {FixedCommand::bridge_set_up, "bridge-set-up"},
      {FixedCommand::bridge_pause, "bridge-pause"},
      {FixedCommand::bridge_resume, "bridge-resume"},
  };
  for (const auto& [command, id] : cases) {
    EXPECT_EQ(tray::tray_command_id(command), id);
    EXPECT_EQ(tray::tray_command_from_id(id), command) << id;
  }
}

// Ids are matched exactly, with no trimming or case folding. "row-2", the kind of id a disabled
// row gets, must not name a command.
TEST(TrayCommandId, OnlyWholeIdsNameACommand) {
  for (const char* id : {"agenda-refresh ", "Agenda-Refresh", "QUIT-COMPLETELY", "open", "Open:/x",
                         "row-2", "app-update", ""}) {
    EXPECT_EQ(tray::tray_command_from_id(id), std::nullopt) << '"' << id << '"';
  }
}

// The separator has no id but still takes up a position, so the heading after it is row-2, not
// row-1.
TEST(TrayEntryId, DisabledRowsAreNumberedByPositionInTheWholeList) {
  std::vector<tray::TrayMenuEntry> rows{tray::item("Open", FixedCommand::show_window),
                                        tray::separator(), tray::item("Heading")};
  EXPECT_EQ(tray::tray_entry_id(rows[0], 0), "show-window");
  EXPECT_EQ(tray::tray_entry_id(rows[1], 1), std::nullopt);
  EXPECT_EQ(tray::tray_entry_id(rows[2], 2), "row-2");
  // A row put on top moves the heading from row-2 to row-3: these ids hold for one list only.
  rows.insert(rows.begin(), tray::item("Above"));
  EXPECT_EQ(tray::tray_entry_id(rows[0], 0), "row-0");
  EXPECT_EQ(tray::tray_entry_id(rows[3], 3), "row-3");
  // A row with a command takes the command's id and ignores the position, here 7.
  EXPECT_EQ(
      tray::tray_entry_id(tray::check_item("Open at Login", FixedCommand::toggle_login, true), 7),
      "toggle-login");
}

// The address and the check mark are invisible in the labels, yet a change in either must make the
// lists unequal.
TEST(TrayMenuEntry, ListsCompareByEveryField) {
  const auto menu = [](bool checked, std::string address) {
    return std::vector<tray::TrayMenuEntry>{
        tray::item("Event", tray::open_command(std::move(address))), tray::separator(),
        tray::check_item("Open at Login", FixedCommand::toggle_login, checked)};
  };
  EXPECT_EQ(menu(true, "/a"), menu(true, "/a"));
  EXPECT_NE(menu(true, "/a"), menu(false, "/a"));
  EXPECT_NE(menu(true, "/a"), menu(true, "/b"));
  // The same label as a heading and as a clickable item are different rows.
  EXPECT_NE(tray::item("Refresh"), tray::item("Refresh", FixedCommand::agenda_refresh));
  // An unchecked check item is not the same as a plain item, although label and command agree.
  EXPECT_NE(tray::item("Refresh", FixedCommand::agenda_refresh),
            tray::check_item("Refresh", FixedCommand::agenda_refresh, false));
}

}  // namespace
