/*
 * Keeps a menu model of items, submenus and predefined entries, and builds GTK widgets from it for
 * window menu bars or for free-standing menus. A model item remembers the widgets built from it,
 * so a later change of text, state or check mark reaches the copies on show. Clicks travel the
 * other way: the "activate" handler brings a check item's model up to date, then queues the item's
 * id for the main loop, which hands it to the application. Predefined entries skip that route and
 * act directly on a window. Handlers hold the application and the items weakly, so widgets may
 * outlive both.
 */
#include "fw/menu.h"

#include <memory>
#include <utility>

#include <webkit2/webkit2.h>

#include "app_core.h"
#include "fw/window.h"
#include "menu_native.h"

namespace fw {

namespace {
// Widget data key under which item_widget stores an item's id for menu_widget_id to read.
constexpr const char* kIdKey = "fw-menu-id";
// Window data key for the accelerator group of the current bar; attach_app_menu needs it to take
// the old shortcuts off before it adds new ones.
constexpr const char* kAcceleratorsKey = "fw-menu-accelerators";
}  // namespace

// ---- The model ----

MenuItem::MenuItem(Key, std::string id, std::string text, bool enabled, bool check, bool checked,
                   std::optional<Accelerator> accelerator)
    : id_(std::move(id)),
      text_(std::move(text)),
      enabled_(enabled),
      check_(check),
      checked_(checked),
      accelerator_(accelerator) {}

// Shown copies of an item are tracked with weak references, so a destroyed menu drops out of
// the list by itself and an item that goes first lets go of the widgets it still knows.
struct MenuItemWidgets {
  // The widget is being disposed of when this runs, so its pointer serves for comparison only and
  // is not dereferenced.
  static void forget(gpointer data, GObject* gone) {
    std::erase(static_cast<MenuItem*>(data)->widgets_, reinterpret_cast<GtkWidget*>(gone));
  }
  // Takes no reference, so the widget's life stays with its menu. The weak reference carries the
  // item's address, which is why the item must call release before it dies.
  static void track(MenuItem& item, GtkWidget* widget) {
    item.widgets_.push_back(widget);
    g_object_weak_ref(G_OBJECT(widget), forget, &item);
  }
  static void release(MenuItem& item) {
    // Without this, a widget that outlives its item would later call forget with a dangling
    // pointer. Dropping a weak reference does not call forget, so the list stays unchanged while
    // it is walked.
    for (GtkWidget* widget : item.widgets_) g_object_weak_unref(G_OBJECT(widget), forget, &item);
    item.widgets_.clear();
  }
};

MenuItem::~MenuItem() { MenuItemWidgets::release(*this); }

namespace {
// What an item needs besides its text: an id, and a shortcut that reads.
std::expected<std::optional<Accelerator>, std::string> checked_id_and_shortcut(const std::string& id,
                                                                              std::optional<std::string_view> accelerator) {
  if (id.empty()) return std::unexpected("a menu item needs an id");
  // A shortcut that was not given is no error: the result succeeds around an empty optional. A
  // given one has to parse, or no item is created.
  if (!accelerator) return std::nullopt;
  auto shortcut = parse_accelerator(*accelerator);
  if (!shortcut) return std::unexpected(shortcut.error());
  return *shortcut;
}
}  // namespace

std::expected<std::shared_ptr<MenuItem>, std::string> MenuItem::create(std::string id, std::string text, bool enabled,
                                                                       std::optional<std::string_view> accelerator) {
  // Runs before id is moved into the new item, since the check still reads it.
  auto shortcut = checked_id_and_shortcut(id, accelerator);
  if (!shortcut) return std::unexpected(shortcut.error());
  return std::make_shared<MenuItem>(Key{}, std::move(id), std::move(text), enabled, false, false, *shortcut);
}

std::expected<std::shared_ptr<MenuItem>, std::string> MenuItem::create_check(
    std::string id, std::string text, bool enabled, bool checked, std::optional<std::string_view> accelerator) {
  auto shortcut = checked_id_and_shortcut(id, accelerator);
  if (!shortcut) return std::unexpected(shortcut.error());
  return std::make_shared<MenuItem>(Key{}, std::move(id), std::move(text), enabled, true, checked, *shortcut);
}

void MenuItem::set_text(std::string text) {
  text_ = std::move(text);
  for (GtkWidget* widget : widgets_) gtk_menu_item_set_label(GTK_MENU_ITEM(widget), text_.c_str());
}

void MenuItem::set_enabled(bool enabled) {
  enabled_ = enabled;
  for (GtkWidget* widget : widgets_) gtk_widget_set_sensitive(widget, enabled);
}

void MenuItem::set_checked(bool checked) {
  // Widgets of a plain item are not GtkCheckMenuItems, so the cast below holds for check items
  // only.
  if (!check_) return;
  checked_ = checked;
  // Setting the state from here emits "toggled" but never "activate", so no menu event.
  for (GtkWidget* widget : widgets_) gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), checked);
}

// Changes the model only. Widgets already built from this menu stay as they are until it is built
// again.
std::expected<void, std::string> Menu::append(MenuEntry entry) {
  // A null item or submenu is turned away here because entry_widget dereferences the pointer
  // without looking. A predefined entry is held by value and cannot be missing.
  bool missing = std::visit(
      [](const auto& value) {
        if constexpr (std::is_same_v<std::decay_t<decltype(value)>, PredefinedItem>) {
          return false;
        } else {
          return value == nullptr;
        }
      },
      entry);
  if (missing) return std::unexpected("a menu entry is missing");
  entries_.push_back(std::move(entry));
  return {};
}

std::shared_ptr<Submenu> Submenu::create(std::string text, bool enabled, std::optional<std::string> id) {
  return std::make_shared<Submenu>(std::move(text), enabled, std::move(id));
}

// ---- Clicks ----

namespace {

// Carries the id by value, since the item and its menu may be gone when the main loop gets here.
// With the core held weakly, the event lapses if the application has ended.
struct PendingMenuEvent {
  std::weak_ptr<detail::AppCore> core;
  std::string id;
};

gboolean deliver_menu_event(gpointer data) {
  auto* pending = static_cast<PendingMenuEvent*>(data);
  if (auto core = pending->core.lock()) core->handle().emit_menu_event(pending->id);
  // Removing the source also runs the destroy function given in post_menu_event, which frees
  // pending; it must not be freed here as well.
  return G_SOURCE_REMOVE;
}

// The callback runs once the click is over: it may replace the very menu that was clicked.
void post_menu_event(const std::weak_ptr<detail::AppCore>& core, const std::string& id) {
  auto pending = std::make_unique<PendingMenuEvent>(PendingMenuEvent{core, id});
  g_idle_add_full(G_PRIORITY_DEFAULT, deliver_menu_event, pending.release(),
                  [](gpointer data) { std::unique_ptr<PendingMenuEvent>(static_cast<PendingMenuEvent*>(data)); });
}

// One per widget, owned by its signal connection and freed through free_item_click when that
// connection goes. The id is a copy, so a click is still reported after the model item is gone.
struct ItemClick {
  std::weak_ptr<detail::AppCore> core;
  std::weak_ptr<MenuItem> item;
  std::string id;
};

void on_item_activate(GtkMenuItem* widget, gpointer data) {
  // A disabled entry is not clickable, also not for a tray host that sends a click anyway.
  if (!gtk_widget_is_sensitive(GTK_WIDGET(widget))) return;
  auto* click = static_cast<ItemClick*>(data);
  auto item = click->item.lock();
  if (item && item->is_check()) {
    // GTK has already flipped this copy; bring the model and the other copies along.
    item->set_checked(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(widget)));
  }
  post_menu_event(click->core, click->id);
}

void free_item_click(gpointer data, GClosure*) { std::unique_ptr<ItemClick>(static_cast<ItemClick*>(data)); }

// ---- Predefined items ----

struct PredefinedClick {
  std::weak_ptr<detail::AppCore> core;
  GtkWindow* owner;  // the window showing the menu bar, which outlives its widgets
  PredefinedItem item;
};

void free_predefined_click(gpointer data, GClosure*) {
  std::unique_ptr<PredefinedClick>(static_cast<PredefinedClick*>(data));
}

// The owner wins when there is one, as with a menu bar. A menu built without an owner looks for
// the active window at the moment of the click and gets null when none of the application's
// windows is active.
GtkWindow* target_window(const PredefinedClick& click) {
  if (click.owner) return click.owner;
  auto core = click.core.lock();
  if (!core) return nullptr;
  for (const auto& window : core->windows) {
    if (gtk_window_is_active(window->native())) return window->native();
  }
  return nullptr;
}

// Null marks a role that is no editing command. Of the roles that get a clickable widget,
// on_predefined_activate handles the others before it calls run_editing, so null does not reach
// WebKit from there.
const char* editing_command(PredefinedRole role) {
  switch (role) {
    case PredefinedRole::Undo: return WEBKIT_EDITING_COMMAND_UNDO;
    case PredefinedRole::Redo: return WEBKIT_EDITING_COMMAND_REDO;
    case PredefinedRole::Cut: return WEBKIT_EDITING_COMMAND_CUT;
    case PredefinedRole::Copy: return WEBKIT_EDITING_COMMAND_COPY;
    case PredefinedRole::Paste: return WEBKIT_EDITING_COMMAND_PASTE;
    case PredefinedRole::SelectAll: return WEBKIT_EDITING_COMMAND_SELECT_ALL;
    default: return nullptr;
  }
}

// Editing acts on whatever has the keyboard focus in the window: a page or a text field.
void run_editing(GtkWindow* window, PredefinedRole role) {
  GtkWidget* focus = gtk_window_get_focus(window);
  if (!focus) return;
  if (WEBKIT_IS_WEB_VIEW(focus)) {
    webkit_web_view_execute_editing_command(WEBKIT_WEB_VIEW(focus), editing_command(role));
    return;
  }
  if (!GTK_IS_EDITABLE(focus)) return;
  auto* editable = GTK_EDITABLE(focus);
  switch (role) {
    case PredefinedRole::Cut: gtk_editable_cut_clipboard(editable); break;
    case PredefinedRole::Copy: gtk_editable_copy_clipboard(editable); break;
    case PredefinedRole::Paste: gtk_editable_paste_clipboard(editable); break;
    // An end of -1 selects up to the end of the text.
    case PredefinedRole::SelectAll: gtk_editable_select_region(editable, 0, -1); break;
    default: break;  // GTK's text fields keep no undo history
  }
}

void show_about(GtkWindow* parent, const AboutMetadata& about) {
  GtkWidget* dialog = gtk_about_dialog_new();
  if (about.version) gtk_about_dialog_set_version(GTK_ABOUT_DIALOG(dialog), about.version->c_str());
  if (parent) gtk_window_set_transient_for(GTK_WINDOW(dialog), parent);
  // The dialog runs without a loop of its own and this function returns at once, so the response
  // itself has to destroy it. The signal's first argument is the dialog, which is what
  // gtk_widget_destroy takes.
  g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show(dialog);
}

bool is_fullscreen(GtkWindow* window) {
  // There is no GdkWindow before the widget is realized; such a window counts as not fullscreen.
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
  return surface && (gdk_window_get_state(surface) & GDK_WINDOW_STATE_FULLSCREEN);
}

void on_predefined_activate(GtkMenuItem*, gpointer data) {
  auto& click = *static_cast<PredefinedClick*>(data);
  GtkWindow* window = target_window(click);
  PredefinedRole role = click.item.role;
  // About comes ahead of the window check because it can open without a parent. The other roles
  // need a window to act on and do nothing without one.
  if (role == PredefinedRole::About) {
    show_about(window, click.item.about);
    return;
  }
  if (!window) return;
  switch (role) {
    case PredefinedRole::CloseWindow: gtk_window_close(window); break;
    case PredefinedRole::Fullscreen:
      if (is_fullscreen(window)) {
        gtk_window_unfullscreen(window);
      } else {
        gtk_window_fullscreen(window);
      }
      break;
    case PredefinedRole::Minimize: gtk_window_iconify(window); break;
    case PredefinedRole::Maximize:
      if (gtk_window_is_maximized(window)) {
        gtk_window_unmaximize(window);
      } else {
        gtk_window_maximize(window);
      }
      break;
    default: run_editing(window, role); break;
  }
}

struct PredefinedLook {
  const char* label;  // GTK's own wording, translated in its domain
  Accelerator shortcut;
  bool bound;  // false: shown only, the focused widget handles the key itself
};

// Empty braces leave the shortcut's key at 0, which show_shortcut skips. Nullopt makes
// predefined_widget return null, and fill then leaves the entry out; separators get their widget
// before this is asked.
std::optional<PredefinedLook> predefined_look(PredefinedRole role) {
  // Adds further modifiers to Control: ctrl(GDK_KEY_z) is Ctrl+Z, and ctrl(GDK_KEY_z,
  // GDK_SHIFT_MASK) is Ctrl+Shift+Z.
  auto ctrl = [](guint key, int extra = 0) { return Accelerator{key, GdkModifierType(GDK_CONTROL_MASK | extra)}; };
  switch (role) {
    case PredefinedRole::About: return PredefinedLook{"_About", {}, false};
    case PredefinedRole::CloseWindow: return PredefinedLook{"_Close", ctrl(GDK_KEY_w), true};
    // The editing shortcuts stay unbound, so the key press goes to the focused page or field and
    // not through run_editing; only a click on the entry takes that way.
    case PredefinedRole::Undo: return PredefinedLook{"_Undo", ctrl(GDK_KEY_z), false};
    case PredefinedRole::Redo: return PredefinedLook{"_Redo", ctrl(GDK_KEY_z, GDK_SHIFT_MASK), false};
    case PredefinedRole::Cut: return PredefinedLook{"Cu_t", ctrl(GDK_KEY_x), false};
    case PredefinedRole::Copy: return PredefinedLook{"_Copy", ctrl(GDK_KEY_c), false};
    case PredefinedRole::Paste: return PredefinedLook{"_Paste", ctrl(GDK_KEY_v), false};
    case PredefinedRole::SelectAll: return PredefinedLook{"Select _All", ctrl(GDK_KEY_a), false};
    case PredefinedRole::Fullscreen: return PredefinedLook{"_Fullscreen", {GDK_KEY_F11, GdkModifierType(0)}, true};
    case PredefinedRole::Minimize: return PredefinedLook{"Mi_nimize", {}, false};
    case PredefinedRole::Maximize: return PredefinedLook{"Ma_ximize", {}, false};
    case PredefinedRole::Hide:
    case PredefinedRole::HideOthers:
    case PredefinedRole::ShowAll:
    case PredefinedRole::Separator: break;
  }
  return std::nullopt;
}

void show_shortcut(GtkWidget* item, const Accelerator& shortcut, GtkAccelGroup* accelerators, bool bind) {
  if (shortcut.key == 0) return;
  // Binding takes both the request and a group to bind in. GTK_ACCEL_VISIBLE makes a bound
  // shortcut show by itself, so the label is set by hand only in the other case, such as a menu
  // built without a group.
  if (bind && accelerators) {
    gtk_widget_add_accelerator(item, "activate", accelerators, shortcut.key, shortcut.modifiers, GTK_ACCEL_VISIBLE);
    return;
  }
  GtkWidget* label = gtk_bin_get_child(GTK_BIN(item));
  if (GTK_IS_ACCEL_LABEL(label)) gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), shortcut.key, shortcut.modifiers);
}

// ---- Building widgets ----

struct NativeMenuBuilder {
  // Needed for the length of one build. What the handlers use later is copied into their click
  // data, with the core held weakly there.
  detail::AppCore& core;
  GtkWindow* owner;
  GtkAccelGroup* accelerators;

  GtkWidget* item_widget(const std::shared_ptr<MenuItem>& item) {
    // A plain label shows an underscore in the text as it is, unlike the predefined labels, where
    // it marks the mnemonic letter.
    GtkWidget* widget = item->is_check() ? gtk_check_menu_item_new_with_label(item->text().c_str())
                                         : gtk_menu_item_new_with_label(item->text().c_str());
    gtk_widget_set_sensitive(widget, item->is_enabled());
    // Set before the click handler is connected below, so building an item that starts out checked
    // posts no menu event.
    if (item->is_check()) gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), item->is_checked());
    if (item->accelerator()) show_shortcut(widget, *item->accelerator(), accelerators, true);
    g_object_set_data_full(G_OBJECT(widget), kIdKey, g_strdup(item->id().c_str()), g_free);
    MenuItemWidgets::track(*item, widget);
    auto click = std::make_unique<ItemClick>(ItemClick{core.weak_from_this(), item, item->id()});
    // The connection takes over click and frees it through free_item_click.
    g_signal_connect_data(widget, "activate", G_CALLBACK(on_item_activate), click.release(), free_item_click,
                          GConnectFlags(0));
    return widget;
  }

  // Null for the items GTK has no counterpart of.
  GtkWidget* predefined_widget(const PredefinedItem& item) {
    if (item.role == PredefinedRole::Separator) return gtk_separator_menu_item_new();
    auto look = predefined_look(item.role);
    if (!look) return nullptr;
    // A label without a translation in GTK's domain comes back unchanged, so the English wording
    // is the fallback.
    GtkWidget* widget = gtk_menu_item_new_with_mnemonic(g_dgettext("gtk30", look->label));
    show_shortcut(widget, look->shortcut, accelerators, look->bound);
    auto click = std::make_unique<PredefinedClick>(PredefinedClick{core.weak_from_this(), owner, item});
    g_signal_connect_data(widget, "activate", G_CALLBACK(on_predefined_activate), click.release(),
                          free_predefined_click, GConnectFlags(0));
    return widget;
  }

  GtkWidget* submenu_widget(const Submenu& submenu) {
    // Text and enabled state are read once here. Unlike an item's widget, this one is not tracked
    // by the model, so it keeps both until the menu is built again.
    GtkWidget* widget = gtk_menu_item_new_with_label(submenu.text().c_str());
    gtk_widget_set_sensitive(widget, submenu.is_enabled());
    GtkWidget* menu = gtk_menu_new();
    if (accelerators) gtk_menu_set_accel_group(GTK_MENU(menu), accelerators);
    // Recurses: fill comes back to submenu_widget for a submenu inside this one, with the same
    // owner and accelerator group at each level.
    fill(GTK_MENU_SHELL(menu), submenu);
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), menu);
    return widget;
  }

  GtkWidget* entry_widget(const MenuEntry& entry) {
    if (const auto* item = std::get_if<std::shared_ptr<MenuItem>>(&entry)) return item_widget(*item);
    if (const auto* item = std::get_if<PredefinedItem>(&entry)) return predefined_widget(*item);
    // The submenu is the only alternative left, and Menu::append has refused null pointers.
    return submenu_widget(*std::get<std::shared_ptr<Submenu>>(entry));
  }

  // Entries in order. Where an item was left out, a separator that would stand right after
  // another one is left out too, so that no empty section shows.
  void fill(GtkMenuShell* shell, const Menu& menu) {
    // Take Copy, Separator, Hide, Separator, Paste. Hide yields no widget and sets left_out; the
    // second separator then finds a separator in last and is skipped, which leaves Copy,
    // Separator, Paste. With Hide and a separator at the very start, last is still null and the
    // separator is skipped too.
    bool left_out = false;
    GtkWidget* last = nullptr;
    for (const auto& entry : menu.entries()) {
      const auto* predefined = std::get_if<PredefinedItem>(&entry);
      bool is_separator = predefined && predefined->role == PredefinedRole::Separator;
      if (is_separator && left_out && (!last || GTK_IS_SEPARATOR_MENU_ITEM(last))) continue;
      GtkWidget* widget = entry_widget(entry);
      if (!widget) {
        left_out = true;
        continue;
      }
      // A separator does not end the left-out state, only another shown entry does. So in Copy,
      // Hide, Separator, Separator the second separator is dropped as well, while two in a row
      // with nothing left out are both kept.
      if (!is_separator) left_out = false;
      gtk_menu_shell_append(shell, widget);
      last = widget;
    }
  }
};

}  // namespace

namespace detail {

GtkWidget* build_native_menu(AppCore& core, const Menu& menu, bool bar, GtkWindow* owner,
                             GtkAccelGroup* accelerators) {
  GtkWidget* shell = bar ? gtk_menu_bar_new() : gtk_menu_new();
  NativeMenuBuilder{core, owner, accelerators}.fill(GTK_MENU_SHELL(shell), menu);
  gtk_widget_show_all(shell);
  return shell;
}

void attach_app_menu(AppCore& core, Window& window) {
  GtkWindow* native = window.native();
  GtkWidget* frame = gtk_bin_get_child(GTK_BIN(native));
  // The bar needs a box to sit in. A window with another kind of child is left untouched.
  if (!GTK_IS_BOX(frame)) return;
  // The old bar and its shortcuts go before the check for a menu, so they disappear even when
  // nothing replaces them. Destroying the bar also takes its widgets out of the items' lists
  // through forget.
  if (GtkWidget* old_bar = menu_bar_widget(window)) gtk_widget_destroy(old_bar);
  if (auto* old = static_cast<GtkAccelGroup*>(g_object_get_data(G_OBJECT(native), kAcceleratorsKey))) {
    // Taken off the window while the window data still holds a reference to the group; clearing
    // the data afterwards drops that reference.
    gtk_window_remove_accel_group(native, old);
    g_object_set_data(G_OBJECT(native), kAcceleratorsKey, nullptr);
  }
  if (!core.app_menu) return;
  GtkAccelGroup* accelerators = gtk_accel_group_new();
  gtk_window_add_accel_group(native, accelerators);
  // Hands the reference from gtk_accel_group_new to the window data, so the group is released with
  // the window or at the next replacement.
  g_object_set_data_full(G_OBJECT(native), kAcceleratorsKey, accelerators, g_object_unref);
  GtkWidget* bar = build_native_menu(core, *core.app_menu, true, native, accelerators);
  gtk_box_pack_start(GTK_BOX(frame), bar, FALSE, FALSE, 0);
  // Packing puts the bar behind the children already there; position 0 moves it to the top.
  gtk_box_reorder_child(GTK_BOX(frame), bar, 0);
}

int menu_bar_height(const Window& window) {
  GtkWidget* bar = menu_bar_widget(window);
  if (!bar) return 0;
  // GTK reports a height of 0 for a hidden widget, so the bar is shown before it is measured.
  gtk_widget_show_all(bar);
  int natural = 0;
  gtk_widget_get_preferred_height(bar, nullptr, &natural);
  return natural;
}

}  // namespace detail

std::expected<void, std::string> set_app_menu(const AppHandle& app, std::shared_ptr<Menu> menu) {
  if (!app.on_ui_thread()) return std::unexpected("the application menu is set on the UI thread");
  if (!menu) return std::unexpected("no menu given");
  auto& core = app.core();
  // Stored before the loop because attach_app_menu reads the menu from core. If this drops the
  // last reference to the previous menu, its items let go of the old bars' widgets first, and the
  // loop destroys those bars afterwards.
  core.app_menu = std::move(menu);
  // Each window gets widgets of its own from the one shared model, so a later set_text or
  // set_checked on an item shows in all of them.
  for (const auto& window : core.windows) detail::attach_app_menu(core, *window);
  return {};
}

std::shared_ptr<Menu> app_menu(const AppHandle& app) { return app.core().app_menu; }

// Searches the direct children of the window's frame, where attach_app_menu puts the bar, so there
// is no stored pointer to go stale when a bar is replaced.
GtkWidget* menu_bar_widget(const Window& window) {
  GtkWidget* frame = gtk_bin_get_child(GTK_BIN(window.native()));
  if (!GTK_IS_CONTAINER(frame)) return nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(frame));
  GtkWidget* bar = nullptr;
  for (GList* child = children; child; child = child->next) {
    if (GTK_IS_MENU_BAR(child->data)) bar = GTK_WIDGET(child->data);
  }
  // Frees the list alone; the widgets in it belong to the container.
  g_list_free(children);
  return bar;
}

// Only widgets made by item_widget carry an id. Separators, predefined entries and submenus give
// nullopt.
std::optional<std::string> menu_widget_id(GtkWidget* widget) {
  const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(widget), kIdKey));
  if (!id) return std::nullopt;
  return std::string(id);
}

}  // namespace fw
