// Connecting this computer through the native dialogs, on a display of the test's own: Escape
// on the first question, and what the error dialog makes of a service's text that is far too
// long to show, while the tray keeps answering over the session bus.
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

// The service's error text reaches the error dialog; a text far too long to show is cut to a
// few wrapped lines with an ellipsis, so the dialog appears at once, fits the screen with its
// button on it, and the tray answers meanwhile.
TEST_P(ConnectLongError, IsCutToADialogThatFitsTheScreen) {
  const std::string message = GetParam().message;
  service().on_post(std::string(standin::kPairingPath), [message](const httplib::Request&, httplib::Response& response) {
    response.status = 200;
    response.set_content(nlohmann::json{{"error", {{"message", message}}}}.dump(), "application/json");
  });
  fw::set_dialog_presenter([](const fw::DialogRequest& request, fw::DialogAnswer done) {
    // The questions are agreed to; the error dialog is the native one.
    fw::set_dialog_presenter({});
    (void)request;
    done(true);
  });
  start_shell();
  // The access question goes through the presenter, which then hands back to the native
  // dialogs: the waiver is agreed by keyboard.
  handle_menu_event(handle(), "bridge-set-up");
  GtkWindow* waiver = wait_for_dialog(kWaiverTitle);
  ASSERT_NE(waiver, nullptr);
  ASSERT_TRUE(connect_test::type_into(waiver, "Return"));

  GtkWindow* error = wait_for_dialog(kErrorTitle);
  ASSERT_NE(error, nullptr) << "no error dialog within 10 s";
  const std::string shown = dialog_text(error);
  EXPECT_TRUE(shown.ends_with("\u2026")) << shown.size();
  EXPECT_TRUE(message.starts_with(shown.substr(0, shown.size() - std::string("\u2026").size())));
  EXPECT_LE(g_utf8_strlen(shown.c_str(), -1), 24 * 60 + 1);

  // The tray answers while the dialog is up.
  const auto rows = menus_test::read_exported_menu(tray_path());
  EXPECT_TRUE(rows && !rows->empty());

  // The dialog and its button lie within the work area.
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_allocated_height(GTK_WIDGET(error)) > 1; }));
  GdkRectangle area{};
  gdk_monitor_get_workarea(gdk_display_get_monitor_at_window(gdk_display_get_default(),
                                                             gtk_widget_get_window(GTK_WIDGET(error))),
                           &area);
  int width = 0, height = 0;
  gtk_window_get_size(error, &width, &height);
  EXPECT_LE(width, area.width);
  EXPECT_LE(height, area.height);
  GtkWidget* ok = gtk_dialog_get_widget_for_response(GTK_DIALOG(error), GTK_RESPONSE_ACCEPT);
  ASSERT_NE(ok, nullptr);
  int x = 0, y = 0;
  ASSERT_TRUE(gtk_widget_translate_coordinates(ok, GTK_WIDGET(error), 0, 0, &x, &y));
  EXPECT_LE(y + gtk_widget_get_allocated_height(ok), height);
  EXPECT_LE(x + gtk_widget_get_allocated_width(ok), width);
  EXPECT_LE(y + gtk_widget_get_allocated_height(ok), area.height);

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
