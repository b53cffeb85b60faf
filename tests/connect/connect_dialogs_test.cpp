// Connecting this computer through the native dialogs, on a display of the test's own: Escape
// on the first question, a waiver longer than the dialog's rows, and what the error dialog
// makes of a service's text that is far too long to show, while the tray keeps answering over
// the session bus.
#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "connect_titles.h"
#include "fw/dialog.h"
#include "fw/tray.h"
#include "keyboard.h"
#include "menus/menu_commands.h"
#include "menus_fixture.h"
#include "shell_harness.h"
#include "standin_pairing.h"
#include "state/shell.h"
#include "tray/tray_icon.h"
#include "tray_dbus.h"

namespace shell {
namespace {

using namespace std::chrono_literals;
using ::bridge::BridgeState;
using testing::pump_until;
using namespace connect_titles;

class ConnectDialogs : public testing::ShellTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(menus_test::start_private_display());
    ShellTest::SetUp();
    std::filesystem::create_directories(data_dir() / "bridge");
    setenv("BRANNOWICK_BRIDGE_CONFIG", (data_dir() / "bridge" / "bridge.json").c_str(), 1);
    unsetenv("STANDIN_BRIDGE_WAIVER");
    unsetenv("STANDIN_BRIDGE_WAIVER_EXIT");
    unsetenv("STANDIN_BRIDGE_SETUP");
    setenv("BRANNOWICK_DESKTOP_SESSION", service().session_token().c_str(), 1);
    fw::set_dialog_presenter({});
    pairing_ = standin::PairingRoute::install(service());
  }

  void start_shell() {
    start({"--hidden"});
    ASSERT_TRUE(pump_until([&] { return bridge_state().kind == BridgeState::Kind::NotConnected; }));
  }

  BridgeState bridge_state() { return lock_bridge_control(get_shell_state(handle()))->bridge_state; }

  std::string tray_path() { return fw::tray_by_id(handle(), kTrayIconId)->menu_object_path(); }

  // The shown message dialog with this title, once it is mapped.
  static GtkWindow* find_dialog(std::string_view title) {
    GtkWindow* found = nullptr;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* item = toplevels; item; item = item->next) {
      auto* window = GTK_WINDOW(item->data);
      const char* window_title = gtk_window_get_title(window);
      if (GTK_IS_MESSAGE_DIALOG(window) && gtk_widget_get_mapped(GTK_WIDGET(window)) && window_title &&
          title == window_title) {
        found = window;
      }
    }
    g_list_free(toplevels);
    return found;
  }
  static GtkWindow* wait_for_dialog(std::string_view title, std::chrono::milliseconds bound = 10s) {
    GtkWindow* found = nullptr;
    pump_until([&] { return (found = find_dialog(title)) != nullptr; }, bound);
    return found;
  }

  static std::string dialog_text(GtkWindow* dialog) {
    g_autofree char* text = nullptr;
    g_object_get(dialog, "text", &text, nullptr);
    return text ? text : "";
  }

  // The text area in which the dialog shows a long message, if it has one.
  static GtkTextView* text_area(GtkWidget* widget) {
    if (GTK_IS_TEXT_VIEW(widget)) return GTK_TEXT_VIEW(widget);
    if (!GTK_IS_CONTAINER(widget)) return nullptr;
    GtkTextView* found = nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* item = children; item && !found; item = item->next) found = text_area(GTK_WIDGET(item->data));
    g_list_free(children);
    return found;
  }

  // What the user reads: the text area's text when the dialog has one, else its message label.
  static std::string shown_text(GtkWindow* dialog) {
    GtkTextView* area = text_area(GTK_WIDGET(dialog));
    if (!area || !gtk_widget_is_visible(GTK_WIDGET(area))) return dialog_text(dialog);
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(area);
    GtkTextIter start, end;
    gtk_text_buffer_get_bounds(buffer, &start, &end);
    g_autofree char* text = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
    return text ? text : "";
  }

  // The dialog and its answer lie within the work area.
  static void expect_fits_the_screen(GtkWindow* dialog) {
    ASSERT_TRUE(pump_until([&] { return gtk_widget_get_allocated_height(GTK_WIDGET(dialog)) > 1; }));
    GdkRectangle area{};
    gdk_monitor_get_workarea(
        gdk_display_get_monitor_at_window(gdk_display_get_default(), gtk_widget_get_window(GTK_WIDGET(dialog))), &area);
    int width = 0, height = 0;
    gtk_window_get_size(dialog, &width, &height);
    EXPECT_LE(width, area.width);
    EXPECT_LE(height, area.height);
    GtkWidget* ok = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    ASSERT_NE(ok, nullptr);
    int x = 0, y = 0;
    ASSERT_TRUE(gtk_widget_translate_coordinates(ok, GTK_WIDGET(dialog), 0, 0, &x, &y));
    EXPECT_LE(y + gtk_widget_get_allocated_height(ok), height);
    EXPECT_LE(x + gtk_widget_get_allocated_width(ok), width);
    EXPECT_LE(y + gtk_widget_get_allocated_height(ok), area.height);
  }

  // Answers the access question through a presenter, which then hands back to the native
  // dialogs.
  static void agree_to_the_access_question() {
    fw::set_dialog_presenter([](const fw::DialogRequest&, fw::DialogAnswer done) {
      fw::set_dialog_presenter({});
      done(true);
    });
  }

  std::shared_ptr<standin::PairingRoute> pairing_;
};

TEST_F(ConnectDialogs, EscapeOnTheAccessDialogEndsTheFlowSilently) {
  start_shell();
  handle_menu_event(handle(), "bridge-set-up");
  GtkWindow* access = wait_for_dialog(kAccessTitle);
  ASSERT_NE(access, nullptr);
  ASSERT_TRUE(connect_test::type_into(access, "Escape"));
  EXPECT_TRUE(pump_until([&] { return bridge_state().kind == BridgeState::Kind::NotConnected && !find_dialog(kAccessTitle); }));
  // The flow ended there: no waiver was asked for, nothing was requested or shown.
  EXPECT_EQ(wait_for_dialog(kWaiverTitle, 500ms), nullptr);
  EXPECT_EQ(find_dialog(kErrorTitle), nullptr);
  EXPECT_TRUE(pairing_->calls().empty());
}

struct LongText {
  const char* name;
  std::string message;
};
void PrintTo(const LongText& c, std::ostream* out) { *out << c.name; }

std::string many_lines(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += "line " + std::to_string(i) + "\n";
  return text;
}

class ConnectLongError : public ConnectDialogs, public ::testing::WithParamInterface<LongText> {};

// A waiver far longer than the dialog's rows is shown whole, in a text area that scrolls within
// a dialog that fits the screen, and agreeing to it connects this computer.
TEST_F(ConnectDialogs, ALongWaiverIsShownWholeInATextAreaThatScrolls) {
  setenv("STANDIN_BRIDGE_WAIVER", "long", 1);
  agree_to_the_access_question();
  start_shell();
  handle_menu_event(handle(), "bridge-set-up");
  GtkWindow* waiver = wait_for_dialog(kWaiverTitle);
  ASSERT_NE(waiver, nullptr);
  const std::string shown = shown_text(waiver);
  for (int point = 1; point <= 8; ++point) {
    const std::string number = std::to_string(point);
    EXPECT_NE(shown.find("\u2022 Point " + number + " begins."), std::string::npos) << point << "\n" << shown;
    EXPECT_NE(shown.find(" Point " + number + " ends."), std::string::npos) << point << "\n" << shown;
  }
  EXPECT_TRUE(shown.ends_with("You can pause it from this menu at any time.")) << shown;
  // Nothing is cut or added: the text area shows the dialog's whole message.
  EXPECT_EQ(shown, dialog_text(waiver));

  GtkTextView* area = text_area(GTK_WIDGET(waiver));
  ASSERT_NE(area, nullptr);
  EXPECT_TRUE(gtk_widget_is_visible(GTK_WIDGET(area)));
  GtkAdjustment* rows = gtk_scrollable_get_vadjustment(GTK_SCROLLABLE(area));
  ASSERT_TRUE(pump_until([&] { return gtk_adjustment_get_upper(rows) > gtk_adjustment_get_page_size(rows) + 1; }))
      << "the text area does not scroll: " << gtk_adjustment_get_upper(rows) << " of " << gtk_adjustment_get_page_size(rows);
  expect_fits_the_screen(waiver);

  ASSERT_TRUE(connect_test::type_into(waiver, "Return"));
  EXPECT_TRUE(pump_until([&] { return !pairing_->calls().empty(); }, 15s));
  // The flow goes on after the pairing request (the Bridge's set-up and start); the test ends
  // once it has, not while its work still runs beside the test's own ending.
  EXPECT_TRUE(pump_until([&] { return bridge_state().kind == BridgeState::Kind::Running; }, 30s));
}

// The service's error text reaches the error dialog whole, even a text far too long to show at
// once: the dialog appears at once with the text in an area that scrolls, fits the screen with
// its button on it, and the tray answers meanwhile.
TEST_P(ConnectLongError, IsShownWholeInADialogThatFitsTheScreen) {
  const std::string message = GetParam().message;
  service().on_post(std::string(standin::kPairingPath), [message](const httplib::Request&, httplib::Response& response) {
    response.status = 200;
    response.set_content(nlohmann::json{{"error", {{"message", message}}}}.dump(), "application/json");
  });
  // The questions are agreed to; the error dialog is the native one.
  agree_to_the_access_question();
  start_shell();
  // The access question goes through the presenter, which then hands back to the native
  // dialogs: the waiver is agreed by keyboard.
  handle_menu_event(handle(), "bridge-set-up");
  GtkWindow* waiver = wait_for_dialog(kWaiverTitle);
  ASSERT_NE(waiver, nullptr);
  ASSERT_TRUE(connect_test::type_into(waiver, "Return"));

  GtkWindow* error = wait_for_dialog(kErrorTitle);
  ASSERT_NE(error, nullptr) << "no error dialog within 10 s";
  // All of it, in order; a line longer than the text area lays out at once is shown as several.
  auto without_line_breaks = [](std::string text) {
    std::erase(text, '\n');
    return text;
  };
  const std::string shown = shown_text(error);
  EXPECT_EQ(without_line_breaks(shown), without_line_breaks(message)) << shown.size() << " of " << message.size();
  EXPECT_EQ(dialog_text(error), message);

  // The tray answers while the dialog is up.
  const auto rows = menus_test::read_exported_menu(tray_path());
  EXPECT_TRUE(rows && !rows->empty());

  expect_fits_the_screen(error);

  gtk_dialog_response(GTK_DIALOG(error), GTK_RESPONSE_ACCEPT);
  EXPECT_TRUE(pump_until([&] { return bridge_state().kind == BridgeState::Kind::NotConnected; }));
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ConnectLongError,
    ::testing::Values(LongText{"NineHundredThousandCharacters", std::string(900'000, 'E')},
                      LongText{"TwoThousandLines", many_lines(2000)},
                      LongText{"OneLongWordOfEightKiB", "https://example.invalid/" + std::string(8 * 1024, 'w')}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace shell
