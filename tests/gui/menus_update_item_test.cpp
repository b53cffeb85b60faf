// The menu bar's update item follows the update state, in the model and in every shown copy.
#include <gtest/gtest.h>

#include "fw/menu.h"
#include "fw/window.h"
#include "menus/app_menu.h"
#include "menus_fixture.h"
#include "tray/update_item.h"

namespace menus_test {
namespace {

using updates::UpdatePhase;

// Searches depth first and gives the first widget with `id`, or null. A submenu is not among its
// item's container children, so it is fetched from the item and searched by recursion. The loop
// stops at a find but still reaches the one place that frees the list.
GtkWidget* find_item(GtkWidget* shell, const std::string& id) {
  GtkWidget* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(shell));
  for (GList* child = children; child && !found; child = child->next) {
    auto* widget = GTK_WIDGET(child->data);
    if (fw::menu_widget_id(widget) == id) found = widget;
    GtkWidget* submenu = GTK_IS_MENU_ITEM(widget) ? gtk_menu_item_get_submenu(GTK_MENU_ITEM(widget)) : nullptr;
    if (!found && submenu) found = find_item(submenu, id);
  }
  g_list_free(children);
  return found;
}

TEST(UpdateMenuItem, TextAndEnabledStateFollowTheUpdateState) {
  ShellApp app = make_shell_app();
  ASSERT_TRUE(shell::build_app_menu(app.handle));
  // The window stays hidden; its bar, and so its copy of the item, exists all the same.
  auto window = fw::create_window(app.handle, {.label = "tab-1", .visible = false});
  ASSERT_TRUE(window);
  GtkWidget* shown = find_item(fw::menu_bar_widget(**window), "app-update");
  ASSERT_TRUE(shown);
  // The model item and the widget are fetched once and read again in every case, so a refresh must
  // change them in place; replacing them would leave the old texts here.
  const auto& item = *app.handle.state<shell::UpdateMenuItem>().item;
  EXPECT_EQ(item.text(), "Check for Updates\u2026");
  EXPECT_TRUE(item.is_enabled());

  struct Case {
    UpdatePhase phase;
    std::optional<std::string> version;
    std::uint8_t percent;
    std::string text;
    bool enabled;
  };
  const std::vector<Case> cases{
      {UpdatePhase::Checking, std::nullopt, 0, "Checking for Updates\u2026", false},
      {UpdatePhase::Downloading, "0.4.0", 35, "Downloading Brannowick 0.4.0\u2026 35%", false},
      {UpdatePhase::Downloading, std::nullopt, 0, "Downloading Brannowick \u2026 0%", false},
      {UpdatePhase::Failed, std::nullopt, 0, "Check for Updates\u2026", true},
      {UpdatePhase::Checking, std::nullopt, 0, "Checking for Updates\u2026", false},
      {UpdatePhase::UpToDate, std::nullopt, 0, "Check for Updates\u2026", true},
      {UpdatePhase::Idle, std::nullopt, 0, "Check for Updates\u2026", true},
  };
  for (const auto& c : cases) {
    {
      // The inner block releases the lock before the refresh, which needs the state just written.
      auto state = app.shell->update_state.lock();
      state->phase = c.phase;
      state->version = c.version;
      state->percent = c.percent;
    }
    shell::refresh_update_menu_item(app.handle);
    // Read right after the call with no pumping, so the refresh must have updated model and widget
    // by the time it returns.
    EXPECT_EQ(item.text(), c.text);
    EXPECT_EQ(item.is_enabled(), c.enabled) << c.text;
    EXPECT_EQ(gtk_menu_item_get_label(GTK_MENU_ITEM(shown)), c.text);
    EXPECT_EQ(gtk_widget_get_sensitive(shown), c.enabled) << c.text;
    EXPECT_EQ(item.id(), "app-update");
  }
}

TEST(UpdateMenuItem, WithoutAMenuBarRefreshDoesNothing) {
  ShellApp app = make_shell_app();
  app.shell->update_state.lock()->phase = UpdatePhase::Checking;
  // The phase has changed but no menu was built: the call must return normally and must not create
  // the item's state itself.
  shell::refresh_update_menu_item(app.handle);
  EXPECT_EQ(app.handle.try_state<shell::UpdateMenuItem>(), nullptr);
}

}  // namespace
}  // namespace menus_test
