// The application menu bar: its submenus and items, the bar above every window's content,
// and its shortcuts sent to a window under Xvfb.
#include <gtest/gtest.h>

#include <map>

#include "fw/menu.h"
#include "fw/window.h"
#include "menus/app_menu.h"
#include "menus_fixture.h"

namespace menus_test {
namespace {

// Copies the container's children into a vector so that tests can count and index them. The GList
// is a fresh one that the caller must free; g_list_free drops the list's nodes only, so the
// widgets still belong to the container and the pointers hold only while it keeps them.
std::vector<GtkWidget*> children_of(GtkWidget* container) {
  std::vector<GtkWidget*> out;
  GList* children = gtk_container_get_children(GTK_CONTAINER(container));
  for (GList* child = children; child; child = child->next) out.push_back(GTK_WIDGET(child->data));
  g_list_free(children);
  return out;
}

// Needs a submenu at `index`: at() throws past the end and std::get throws on another kind of
// entry. The reference owns nothing, so the caller keeps the menu alive while using it.
const fw::Submenu& submenu_at(const fw::Menu& bar, std::size_t index) {
  return *std::get<std::shared_ptr<fw::Submenu>>(bar.entries().at(index));
}

TEST(MenuBar, SixSubmenusWithTheirEntriesAndOnlyWindowNamed) {
  ShellApp app = make_shell_app();
  ASSERT_TRUE(shell::build_app_menu(app.handle));
  auto bar = fw::app_menu(app.handle);
  ASSERT_TRUE(bar);
  // Fatal on a mismatch, because the loop below takes the bar's entries by their position in
  // `expected`.
  ASSERT_EQ(bar->entries().size(), 6u);
  const std::vector<std::pair<std::string, std::size_t>> expected{
      {"Brannowick", 9}, {"File", 2}, {"Edit", 7}, {"Navigate", 7}, {"View", 9}, {"Window", 2}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto& submenu = submenu_at(*bar, i);
    EXPECT_EQ(submenu.text(), expected[i].first);
    EXPECT_EQ(submenu.entries().size(), expected[i].second) << submenu.text();
    EXPECT_TRUE(submenu.is_enabled());
    // An id on one of the other five submenus fails here just as a missing "window-menu" does.
    EXPECT_EQ(submenu.id(), submenu.text() == "Window" ? std::optional<std::string>("window-menu") : std::nullopt);
  }
  std::size_t separators = 0;
  for (const auto& entry : submenu_at(*bar, 0).entries()) {
    const auto* predefined = std::get_if<fw::PredefinedItem>(&entry);
    if (predefined && predefined->role == fw::PredefinedRole::Separator) ++separators;
    if (predefined && predefined->role == fw::PredefinedRole::About) {
      EXPECT_EQ(predefined->about.version, "0.3.5");
    }
  }
  // These count the model, not the widgets. The first submenu has 9 entries here, but the bar test
  // below expects 5 rows: the three Hide and Show rows and one of the three separators get no
  // widget.
  EXPECT_EQ(separators, 3u);
}

TEST(MenuBar, OwnItemsCarryTheirIdsTextsAndShortcuts) {
  ShellApp app = make_shell_app();
  ASSERT_TRUE(shell::build_app_menu(app.handle));
  constexpr auto ctrl = GDK_CONTROL_MASK;
  // In C++ the OR of two plain GDK enumerators is an int, so it is cast back to the type the
  // accelerator takes.
  constexpr auto ctrl_shift = GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK);
  struct Expected {
    std::string text;
    std::optional<fw::Accelerator> shortcut;
  };
  // Keyed by id, so the order of items in the menus plays no part. Shifted shortcuts keep the
  // lower-case key and carry Shift in the modifiers: Home is GDK_KEY_h with control and shift, not
  // GDK_KEY_H.
  const std::map<std::string, Expected> expected{
      {"app-update", {"Check for Updates\u2026", std::nullopt}},
      {"quit", {"Quit Brannowick", fw::Accelerator{GDK_KEY_q, ctrl}}},
      {"new-tab", {"New Tab", fw::Accelerator{GDK_KEY_t, ctrl}}},
      {"home", {"Home", fw::Accelerator{GDK_KEY_h, ctrl_shift}}},
      {"back", {"Back", fw::Accelerator{GDK_KEY_bracketleft, ctrl}}},
      {"forward", {"Forward", fw::Accelerator{GDK_KEY_bracketright, ctrl}}},
      {"open-clipboard-link", {"Open Link from Clipboard", fw::Accelerator{GDK_KEY_v, ctrl_shift}}},
      {"copy-link", {"Copy Current Link", fw::Accelerator{GDK_KEY_c, ctrl_shift}}},
      {"open-in-browser", {"Open in Browser", fw::Accelerator{GDK_KEY_o, ctrl_shift}}},
      {"reload", {"Reload", fw::Accelerator{GDK_KEY_r, ctrl}}},
      {"force-reload", {"Force Reload", fw::Accelerator{GDK_KEY_r, ctrl_shift}}},
      {"devtools", {"Toggle Developer Tools", fw::Accelerator{GDK_KEY_i, GdkModifierType(GDK_CONTROL_MASK | GDK_MOD1_MASK)}}},
      {"zoom-reset", {"Actual Size", fw::Accelerator{GDK_KEY_0, ctrl}}},
      {"zoom-in", {"Zoom In", fw::Accelerator{GDK_KEY_equal, ctrl}}},
      {"zoom-out", {"Zoom Out", fw::Accelerator{GDK_KEY_minus, ctrl}}},
  };
  std::map<std::string, Expected> found;
  for (const auto& entry : fw::app_menu(app.handle)->entries()) {
    for (const auto& inner : std::get<std::shared_ptr<fw::Submenu>>(entry)->entries()) {
      // Predefined entries, such as separators, are passed over; the ids and shortcuts checked
      // here belong to the shell's own items.
      if (const auto* item = std::get_if<std::shared_ptr<fw::MenuItem>>(&inner)) {
        EXPECT_TRUE((*item)->is_enabled()) << (*item)->id();
        // emplace keeps the first entry and gives false for an id already there, so a repeated id
        // is reported instead of vanishing in the map.
        EXPECT_TRUE(found.emplace((*item)->id(), Expected{(*item)->text(), (*item)->accelerator()}).second)
            << "id twice: " << (*item)->id();
      }
    }
  }
  // With equal sizes, finding each expected id below also proves that the menus hold no item
  // beyond the expected ones.
  ASSERT_EQ(found.size(), expected.size());
  for (const auto& [id, want] : expected) {
    // Checked before the lookups, since found[id] would insert an empty entry for a missing id.
    ASSERT_TRUE(found.contains(id)) << id;
    EXPECT_EQ(found[id].text, want.text) << id;
    EXPECT_EQ(found[id].shortcut, want.shortcut) << id;
  }
  // Building the menu must also leave the update item in the managed state. The pointer is tested
  // first, so `item` is read only when that state exists.
  const auto* update = app.handle.try_state<shell::UpdateMenuItem>();
  ASSERT_TRUE(update && update->item);
  EXPECT_EQ(update->item->id(), "app-update");
}

TEST(MenuBar, EveryWindowShowsTheBarAboveAContentAreaOfTheAskedSize) {
  ShellApp app = make_shell_app();
  // Created before the menu, so the loop below shows that building the menu gives a bar to a
  // window already open; `later` covers one created afterwards.
  auto early = fw::create_window(app.handle, {.label = "tab-1", .width = 640, .height = 480});
  ASSERT_TRUE(early);
  EXPECT_FALSE(fw::menu_bar_widget(**early)) << "no bar before the application menu exists";
  ASSERT_TRUE(shell::build_app_menu(app.handle));
  auto later = fw::create_window(app.handle, {.label = "popup-1", .width = 800, .height = 600});
  ASSERT_TRUE(later);

  for (const auto& window : {*early, *later}) {
    GtkWidget* bar = fw::menu_bar_widget(*window);
    ASSERT_TRUE(bar) << window->label();
    std::vector<std::string> titles;
    std::vector<std::size_t> counts;
    for (GtkWidget* top : children_of(bar)) {
      titles.emplace_back(gtk_menu_item_get_label(GTK_MENU_ITEM(top)));
      counts.push_back(children_of(gtk_menu_item_get_submenu(GTK_MENU_ITEM(top))).size());
    }
    EXPECT_EQ(titles, (std::vector<std::string>{"Brannowick", "File", "Edit", "Navigate", "View", "Window"}));
    // GTK has no Hide, Hide Others or Show All: About, separator, update item, separator, Quit.
    EXPECT_EQ(counts, (std::vector<std::size_t>{5, 2, 7, 7, 9, 2}));
  }
  // Rows count from zero: About is 0 and a separator 1, which puts the update item at 2, the
  // second separator at 3 and Quit at 4.
  auto brannowick = children_of(gtk_menu_item_get_submenu(GTK_MENU_ITEM(children_of(fw::menu_bar_widget(**later))[0])));
  EXPECT_EQ(fw::menu_widget_id(brannowick[2]), "app-update");
  EXPECT_TRUE(GTK_IS_SEPARATOR_MENU_ITEM(brannowick[3]));
  EXPECT_EQ(fw::menu_widget_id(brannowick[4]), "quit");

  // The webviews' area lies below the bar and keeps the size the window was asked for, once
  // the window's layout has been done: the bar has its height and the content area its size.
  GtkWidget* bar = fw::menu_bar_widget(**later);
  // The window is asked for in logical pixels, while inner_size() is compared in scaled ones: at a
  // factor of 2, 800 x 600 becomes 1600 x 1200.
  auto scale = (*later)->scale_factor();
  const std::uint32_t asked_width = static_cast<std::uint32_t>(800 * scale);
  const std::uint32_t asked_height = static_cast<std::uint32_t>(600 * scale);
  bool laid_out = pump_until([&] {
    auto size = (*later)->inner_size();
    // GTK gives a widget a height of 1 before its first layout, so only a greater height shows
    // that the bar has been laid out.
    return gtk_widget_get_allocated_height(bar) > 1 && size.width == asked_width && size.height == asked_height;
  });
  // Not fatal, so after a timeout the checks below still run and print the sizes that were
  // reached.
  EXPECT_TRUE(laid_out);
  GtkAllocation bar_area;
  gtk_widget_get_allocation(bar, &bar_area);
  EXPECT_EQ(bar_area.y, 0);
  EXPECT_EQ((*later)->inner_size().width, asked_width);
  EXPECT_EQ((*later)->inner_size().height, asked_height);
}

TEST(MenuBar, ShortcutsTypedIntoAWindowArriveAsMenuEvents) {
  ASSERT_TRUE(start_private_display());
  // Without a handler of its own the application only records the ids, so "quit" can be typed like
  // the other cases and the window is still there for the next keys.
  ShellApp app = make_shell_app();
  ASSERT_TRUE(shell::build_app_menu(app.handle));
  auto window = fw::create_window(app.handle, {.label = "tab-1", .width = 640, .height = 480});
  ASSERT_TRUE(window);
  (*window)->focus();
  ASSERT_TRUE(pump_until([&] { return gtk_window_is_active((*window)->native()); }));

  // xdotool types through the X server's test extension, as a keyboard would; events that
  // other programs send to a window are not taken as typing.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"ctrl+t", "new-tab"},       {"ctrl+r", "reload"},          {"ctrl+equal", "zoom-in"},
      {"ctrl+minus", "zoom-out"},  {"ctrl+0", "zoom-reset"},      {"ctrl+bracketleft", "back"},
      {"ctrl+shift+h", "home"},    {"ctrl+shift+r", "force-reload"}, {"ctrl+alt+i", "devtools"},
      {"ctrl+q", "quit"},
  };
  // Each case is followed by the next case's keys: the server delivers key events in order, so
  // once their event has come, a second event of the first keys would have come before it.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& [keys, id] = cases[i];
    // The index wraps round: the tenth case, i = 9, takes (9 + 1) % 10 = 0, so ctrl+q is followed
    // by ctrl+t.
    const auto& [sentinel_keys, sentinel_id] = cases[(i + 1) % cases.size()];
    // Drops the pair left by the round before, so the comparison at the end sees this round's
    // events alone.
    app.menu_events->clear();
    ASSERT_TRUE(type_keys(**window, keys)) << keys;
    // The result is not checked here: if the first keys bring nothing, their id is missing from
    // the list compared below.
    pump_until([&] { return !app.menu_events->empty(); });
    ASSERT_TRUE(type_keys(**window, sentinel_keys)) << sentinel_keys;
    EXPECT_TRUE(pump_until([&] { return !app.menu_events->empty() && app.menu_events->back() == sentinel_id; }))
        << "after " << keys << ", " << sentinel_keys << " brought no " << sentinel_id;
    // The whole list is compared, so order and number count. The first round must give {new-tab,
    // reload}; a shortcut that fired twice would give {new-tab, new-tab, reload} and fail.
    EXPECT_EQ(*app.menu_events, (std::vector<std::string>{id, sentinel_id})) << keys;
  }
}

}  // namespace
}  // namespace menus_test
