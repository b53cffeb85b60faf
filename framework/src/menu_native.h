// The GTK side of menus, shared by the menu bar and the tray. Private to the framework.
#pragma once

#include <gtk/gtk.h>

#include "fw/menu.h"

namespace fw::detail {

struct AppCore;

// Builds the widgets of `menu`: a GtkMenuBar when `bar`, else a GtkMenu (floating). A click on
// an item of our own reaches the application's menu-event callback once the click itself has
// been handled. The predefined items act on `owner`, or without one on the application's
// focused window. Shortcuts are bound in `accelerators` when given, else only shown.
GtkWidget* build_native_menu(AppCore& core, const Menu& menu, bool bar, GtkWindow* owner,
                             GtkAccelGroup* accelerators);

// Puts the application menu's bar at the top of `window`, replacing the one it had; without an
// application menu the window has no bar.
void attach_app_menu(AppCore& core, Window& window);

// The height the window's menu bar asks for, 0 without one.
int menu_bar_height(const Window& window);

}  // namespace fw::detail
