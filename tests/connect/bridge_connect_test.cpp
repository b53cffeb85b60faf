// Connecting this computer in the running shell: the stand-in service answers the pairing
// request, the stand-in Bridge prints its waiver and pairs, and the dialogs are answered as a
// person would: by keyboard to the real dialog, or through the dialog presenter.
#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge_cleanup.h"
#include "connect_titles.h"
#include "fw/dialog.h"
#include "fw/tray.h"
#include "keyboard.h"
#include "menus/menu_commands.h"
#include "menus_fixture.h"
#include "notification_recorder.h"
#include "shell_harness.h"
#include "standin_pairing.h"
#include "state/shell.h"
#include "tray/tray_icon.h"
#include "tray_dbus.h"

namespace shell {
namespace {

using namespace std::chrono_literals;
using ::bridge::BridgeState;
using standin::PairingFixture;
using testing::pump_until;
using namespace connect_titles;

// click_tray_row compares labels as whole strings, so this must match the tray's text to the
// letter, down to the single ellipsis character at its end.
constexpr std::string_view kSetUpRow = "Let Your Robot Use This PC\u2026";
// What the stand-in Bridge's waiver for "terminal" turns into.
constexpr std::string_view kExpectedWaiverMessage =
    "Access: terminal: What the robot may do with terminal access.\n\n"
    "\u2022 It can read files\n\n\u2022 It can run commands\n\n"
    "You can pause it from this menu at any time.";

// The texts of one dialog request, copied by the presenter so that a test can check them after the
// dialog has been answered. An empty cancel_label means the dialog has one button only, which is
// how the presenter tells a message from a question.
struct ShownDialog {
  std::string title;
  std::string message;
  std::string ok_label;
  std::optional<std::string> cancel_label;
};

// What the presenter does with a question: press a button now, or keep it open.
enum class Press { Affirmative, Cancel, Hold };

class ConnectFlow : public testing::ShellTest {
 protected:
  void SetUp() override {
    // The private bus must be in place before the shell or GTK opens the session bus.
    recorder_.emplace();
    ASSERT_TRUE(recorder_->ok()) << recorder_->error();
    ShellTest::SetUp();
    bridge_dir_ = data_dir() / "bridge";
    std::filesystem::create_directories(bridge_dir_);
    setenv("BRANNOWICK_BRIDGE_CONFIG", (bridge_dir_ / "bridge.json").c_str(), 1);
    unsetenv("STANDIN_BRIDGE_WAIVER");
    unsetenv("STANDIN_BRIDGE_WAIVER_EXIT");
    unsetenv("STANDIN_BRIDGE_SETUP");
    unsetenv("BRANNOWICK_DESKTOP_SESSION");
    pairing_ = standin::PairingRoute::install(service());
  }

  void TearDown() override {
    // The presenter set by present_dialogs captures this fixture. Removing it first keeps a dialog
    // raised during the teardown from reaching into the test's lists.
    fw::set_dialog_presenter({});
    // A Bridge the flow started runs until its keeper is told to end it: nothing of it may
    // outlive the test.
    EXPECT_TRUE(bridge_test::end_bridge_side_of_folder(bridge_dir_));
    ShellTest::TearDown();
  }

  // The token set here is the one the pairing request is expected to carry as "Bearer <token>".
  void sign_in() { setenv("BRANNOWICK_DESKTOP_SESSION", service().session_token().c_str(), 1); }

  // Answers every question by `press` (by title) and every error dialog with OK.
  void present_dialogs(std::function<Press(const ShownDialog&)> press) {
    // The dialog is recorded before it is answered, so a test that sees it in shown_ cannot yet
    // conclude that the flow has gone on.
    fw::set_dialog_presenter([this, press = std::move(press)](const fw::DialogRequest& request, fw::DialogAnswer done) {
      ShownDialog shown{request.title, request.message, request.ok_label, request.cancel_label};
      shown_.push_back(shown);
      // A dialog without a cancel label is acknowledged here and `press` is not asked, so a test's
      // rule for questions need not mention error dialogs, and cannot hold one open.
      if (!shown.cancel_label) return done(true);
      switch (press(shown)) {
        case Press::Affirmative: return done(true);
        case Press::Cancel: return done(false);
        // The flow stays at this question until the test takes the answer out of held_ and calls
        // it.
        case Press::Hold: held_.push_back(std::move(done)); return;
      }
    });
  }
  void agree_to_everything() {
    present_dialogs([](const ShownDialog&) { return Press::Affirmative; });
  }

  // Starts the shell without a window and waits for the first Bridge decision.
  void start_shell() {
    start({"--hidden"});
    ASSERT_TRUE(wait_for_state(BridgeState::Kind::NotConnected)) << "the first start did not settle";
  }

  // Returns a copy, made while the temporary from lock_bridge_control still exists. It is gone
  // when the statement ends, so nothing of it is held while pump_until lets the shell work on the
  // same state.
  BridgeState bridge_state() { return lock_bridge_control(get_shell_state(handle()))->bridge_state; }
  // Gives false when `bound` runs out and does not fail the test itself, so the caller has to
  // check the result.
  bool wait_for_state(BridgeState::Kind kind, std::chrono::milliseconds bound = 10s) {
    return pump_until([&] { return bridge_state().kind == kind; }, bound);
  }

  // Starts a flow from the menu and waits until it ends, known by `ended`.
  void set_up_and_wait(const std::function<bool()>& ended) {
    // The three waits depend on their order. The state is not Connecting before the event either,
    // so without first seeing Connecting the last wait could pass before the flow had begun. The
    // last wait is needed because `ended` may come true early: in the declined cases it holds as
    // soon as the dialog is recorded, just before its answer is given.
    handle_menu_event(handle(), "bridge-set-up");
    ASSERT_TRUE(pump_until([&] { return bridge_state().kind == BridgeState::Kind::Connecting; }, 10s));
    ASSERT_TRUE(pump_until(ended, 15s)) << "the flow did not end";
    ASSERT_TRUE(pump_until([&] { return bridge_state().kind != BridgeState::Kind::Connecting; }, 10s));
  }

  std::vector<ShownDialog> dialogs_titled(std::string_view title) const {
    std::vector<ShownDialog> found;
    std::ranges::copy_if(shown_, std::back_inserter(found), [&](const auto& d) { return d.title == title; });
    return found;
  }

  // What the stand-in Bridge's setup wrote: it pairs only with the exact command line.
  std::optional<nlohmann::json> paired_config() const {
    // Empty means that the file cannot be opened, which the tests take as "nothing was paired".
    // Parsing is told not to throw, so broken JSON gives a discarded value inside a filled
    // optional; a caller that reads fields checks is_object() first.
    std::ifstream in(bridge_dir_ / "bridge.json");
    if (!in) return std::nullopt;
    return nlohmann::json::parse(in, nullptr, false);
  }

  // Optional so that SetUp decides when the recorder is created, which has to be before
  // ShellTest::SetUp.
  std::optional<notify_test::NotificationRecorder> recorder_;
  std::filesystem::path bridge_dir_;
  std::shared_ptr<standin::PairingRoute> pairing_;
  std::vector<ShownDialog> shown_;
  // Answers of the questions kept open, in the order they were asked.
  std::vector<fw::DialogAnswer> held_;
};

TEST_F(ConnectFlow, AgreedPairsTheComputerAndStartsTheBridge) {
  // A pause from before is undone by connecting.
  std::ofstream(bridge_dir_ / "desktop-paused") << "";
  // Two slashes are added so that removing just one would show: --server must equal base_url()
  // exactly.
  setenv("BRANNOWICK_DESKTOP_URL", (service().base_url() + "//").c_str(), 1);
  sign_in();
  agree_to_everything();
  start_shell();
  // The notification is taken as the sign of success. If the flow fails instead, the wait runs out
  // after 15 seconds.
  set_up_and_wait([&] { return !recorder_->received().empty(); });
  EXPECT_TRUE(wait_for_state(BridgeState::Kind::Running));

  // Exactly two dialogs also rules out an error dialog, since those are recorded in the same list.
  ASSERT_EQ(shown_.size(), 2u);
  EXPECT_EQ(shown_[0].title, kAccessTitle);
  EXPECT_EQ(shown_[0].message,
            "Your robot runs its work on this PC while Brannowick is open.\n\n"
            "Files and terminal: it can read and change files in its work folder and run commands.");
  EXPECT_EQ(shown_[0].ok_label, "Files and Terminal");
  EXPECT_EQ(shown_[0].cancel_label, "Cancel");
  EXPECT_EQ(shown_[1].title, kWaiverTitle);
  EXPECT_EQ(shown_[1].message, kExpectedWaiverMessage);
  EXPECT_EQ(shown_[1].ok_label, "I Agree");

  const auto calls = pairing_->calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].body, R"({"json":{"acceptedWaiverVersion":"2026-1","access":"terminal"}})");
  EXPECT_EQ(calls[0].authorization, "Bearer " + service().session_token());

  // The stand-in pairs only with setup's exact command line; every trailing slash of the
  // origin is gone from --server.
  const auto paired = paired_config();
  ASSERT_TRUE(paired && paired->is_object());
  EXPECT_EQ(paired->value("server", ""), service().base_url());
  EXPECT_EQ(paired->value("deviceId", ""), "device-" + std::string(standin::kPairingCode));
  EXPECT_EQ(paired->value("localAccess", ""), "terminal");
  const auto notices = recorder_->received();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].summary, "Your robot can use this computer");
  EXPECT_EQ(notices[0].body, "Pick it under \"Runs on\" above the robot chat to send it work.");
  EXPECT_FALSE(std::filesystem::exists(bridge_dir_ / "desktop-paused"));
}

struct DeclineCase {
  const char* name;
  std::string_view declined_title;
};
// GoogleTest finds this by its name and prints the case by it, where it would otherwise dump the
// bytes of the struct.
void PrintTo(const DeclineCase& c, std::ostream* out) { *out << c.name; }


// Each case cancels one of the two dialogs and agrees to the other, so the waiver case gets past
// the access dialog first.
class ConnectDeclined : public ConnectFlow, public ::testing::WithParamInterface<DeclineCase> {};

TEST_P(ConnectDeclined, EndsSilentlyAndRestoresTheState) {
  sign_in();
  present_dialogs([](const ShownDialog& d) { return d.title == GetParam().declined_title ? Press::Cancel : Press::Affirmative; });
  start_shell();
  set_up_and_wait([&] { return !dialogs_titled(GetParam().declined_title).empty(); });
  EXPECT_TRUE(wait_for_state(BridgeState::Kind::NotConnected));
  EXPECT_TRUE(dialogs_titled(kErrorTitle).empty());
  EXPECT_FALSE(paired_config());
  // Holds for both cases: the service is asked for a code only after the waiver has been agreed
  // to.
  EXPECT_TRUE(pairing_->calls().empty());
  EXPECT_TRUE(recorder_->received().empty());
}

// The last argument names each case, giving for example
// Dialogs/ConnectDeclined.EndsSilentlyAndRestoresTheState/AtTheAccessDialog. GoogleTest requires
// these names to be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Dialogs, ConnectDeclined,
                         ::testing::Values(DeclineCase{"AtTheAccessDialog", kAccessTitle},
                                           DeclineCase{"AtTheWaiverDialog", kWaiverTitle}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConnectFlow, SignedOutOpensTheSignInPageAndAsksNothing) {
  agree_to_everything();
  start_shell();
  // The event is sent directly, as set_up_and_wait would demand that the state passes through
  // Connecting. Here the end shows in the service's request log, as a GET of /login.
  handle_menu_event(handle(), "bridge-set-up");
  ASSERT_TRUE(pump_until([&] {
    return std::ranges::any_of(service().requests(), [](const auto& r) { return r.method == "GET" && r.path == "/login"; });
  }));
  ASSERT_TRUE(pump_until([&] { return handle().webview("tab-1") != nullptr; }));
  EXPECT_TRUE(wait_for_state(BridgeState::Kind::NotConnected));
  EXPECT_TRUE(shown_.empty());
  EXPECT_TRUE(pairing_->calls().empty());
}

struct ServiceErrorCase {
  const char* name;
  PairingFixture fixture;
  std::string shown;
};
void PrintTo(const ServiceErrorCase& c, std::ostream* out) { *out << c.name; }


class ConnectServiceError : public ConnectFlow, public ::testing::WithParamInterface<ServiceErrorCase> {};

// Both questions are agreed to, because the pairing request is made only after them. The missing
// bridge.json then shows that no setup ran to success with the failed answer.
TEST_P(ConnectServiceError, ShowsTheServicesTextAndPairsNothing) {
  sign_in();
  agree_to_everything();
  pairing_->answer_with(GetParam().fixture);
  start_shell();
  set_up_and_wait([&] { return !dialogs_titled(kErrorTitle).empty(); });
  const auto errors = dialogs_titled(kErrorTitle);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].message, GetParam().shown);
  EXPECT_EQ(errors[0].ok_label, "OK");
  EXPECT_FALSE(paired_config());
  EXPECT_TRUE(wait_for_state(BridgeState::Kind::NotConnected));
  EXPECT_TRUE(recorder_->received().empty());
}

// The texts are compared whole, so a change of wording in the shell has to be made here as well.
// SignedOut and Forbidden share one text, as do HtmlFailure and BadJson.
INSTANTIATE_TEST_SUITE_P(
    Answers, ConnectServiceError,
    ::testing::Values(
        ServiceErrorCase{"SignedOut", PairingFixture::SignedOut, "Sign in to Brannowick again, then connect this computer."},
        ServiceErrorCase{"Forbidden", PairingFixture::Forbidden, "Sign in to Brannowick again, then connect this computer."},
        ServiceErrorCase{"ServiceError", PairingFixture::ServiceError, "INTERNAL_SERVER_ERROR"},
        ServiceErrorCase{"ErrorMessage", PairingFixture::ErrorMessage, "Too many devices are paired"},
        ServiceErrorCase{"HtmlFailure", PairingFixture::HtmlFailure, "Brannowick answered with something unexpected."},
        ServiceErrorCase{"BadJson", PairingFixture::BadJson, "Brannowick answered with something unexpected."},
        ServiceErrorCase{"NoResult", PairingFixture::NoResult, "Unexpected pairing response"},
        ServiceErrorCase{"EmptyCode", PairingFixture::EmptyCode, "Brannowick did not return a pairing code"}),
    [](const auto& info) { return std::string(info.param.name); });

struct WaiverCase {
  const char* name;
  const char* mode;
  const char* exit_code;
  std::optional<std::string> error;  // none: the waiver dialog follows
};
void PrintTo(const WaiverCase& c, std::ostream* out) { *out << c.name; }


class ConnectWaiver : public ConnectFlow, public ::testing::WithParamInterface<WaiverCase> {};

TEST_P(ConnectWaiver, AWaiverThatIsNotUsableStopsBeforeItsDialog) {
  setenv("STANDIN_BRIDGE_WAIVER", GetParam().mode, 1);
  setenv("STANDIN_BRIDGE_WAIVER_EXIT", GetParam().exit_code, 1);
  sign_in();
  // Cancelling at the waiver ends the flow there when the waiver is usable, so the check that no
  // pairing request was made holds for every case.
  present_dialogs([](const ShownDialog& d) { return d.title == kWaiverTitle ? Press::Cancel : Press::Affirmative; });
  start_shell();
  // Waits for either dialog, so that the wrong one fails the checks below with its text instead of
  // running into the time limit.
  set_up_and_wait([&] { return !dialogs_titled(kErrorTitle).empty() || !dialogs_titled(kWaiverTitle).empty(); });
  const auto errors = dialogs_titled(kErrorTitle);
  if (GetParam().error) {
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].message, *GetParam().error);
    EXPECT_TRUE(dialogs_titled(kWaiverTitle).empty());
  } else {
    EXPECT_TRUE(errors.empty());
    ASSERT_EQ(dialogs_titled(kWaiverTitle).size(), 1u);
    EXPECT_EQ(dialogs_titled(kWaiverTitle)[0].message, kExpectedWaiverMessage);
  }
  EXPECT_TRUE(pairing_->calls().empty());
  EXPECT_TRUE(wait_for_state(BridgeState::Kind::NotConnected));
}

// Malformed output is a log line followed by a JSON object that breaks off. Huge is well-formed
// JSON whose description has 2 * 1024 * 1024 = 2,097,152 extra characters, and it is refused with
// the same text.
INSTANTIATE_TEST_SUITE_P(
    Outputs, ConnectWaiver,
    ::testing::Values(WaiverCase{"Malformed", "malformed", "0", "The Bridge did not describe its waiver"},
                      WaiverCase{"Huge", "huge", "0", "The Bridge did not describe its waiver"},
                      WaiverCase{"Unsupported", "unsupported", "0", "Not available on this computer"},
                      // The exit status of the waiver command is not looked at.
                      WaiverCase{"PrintedByAFailingCommand", "good", "3", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConnectFlow, AFailedSetupShowsTheLastThreeLinesOfItsOutput) {
  setenv("STANDIN_BRIDGE_SETUP", "fail", 1);
  sign_in();
  agree_to_everything();
  start_shell();
  set_up_and_wait([&] { return !dialogs_titled(kErrorTitle).empty(); });
  const auto errors = dialogs_titled(kErrorTitle);
  ASSERT_EQ(errors.size(), 1u);
  // Standard output, then standard error, blank lines dropped.
  EXPECT_EQ(errors[0].message, "Connecting\u2026\nerror: the pairing code expired\nhint: ask for a new code");
  EXPECT_TRUE(wait_for_state(BridgeState::Kind::NotConnected));
  EXPECT_TRUE(recorder_->received().empty());
  EXPECT_FALSE(paired_config());
}

// Follows two flows through held_: the first access question, then the second beside it; the
// second is cancelled, the first agreed to, and its waiver question takes the free place. One
// pairing call at the end shows that only the first flow reached the service.
TEST_F(ConnectFlow, ASecondSetUpWhileOneRunsLeavesTheFirstToFinish) {
  sign_in();
  present_dialogs([](const ShownDialog&) { return Press::Hold; });
  start_shell();
  // set_up_and_wait cannot be used here, since a held question keeps the flow from ending.
  handle_menu_event(handle(), "bridge-set-up");
  ASSERT_TRUE(pump_until([&] { return held_.size() == 1; }));
  EXPECT_EQ(bridge_state().kind, BridgeState::Kind::Connecting);
  handle_menu_event(handle(), "bridge-set-up");
  ASSERT_TRUE(pump_until([&] { return held_.size() == 2; }));
  EXPECT_EQ(dialogs_titled(kAccessTitle).size(), 2u);

  // The second flow ends first; the state is settled again though the first still asks.
  auto second = std::move(held_[1]);
  held_.pop_back();
  second(false);
  EXPECT_TRUE(wait_for_state(BridgeState::Kind::NotConnected));

  // The answer is moved out and the list emptied before the call, because the call lets the flow
  // ask its next question, which the presenter appends to held_. A size of 1 afterwards can then
  // only mean the waiver question.
  auto first = std::move(held_[0]);
  held_.clear();
  first(true);
  ASSERT_TRUE(pump_until([&] { return held_.size() == 1; }));
  EXPECT_EQ(shown_.back().title, kWaiverTitle);
  auto waiver = std::move(held_[0]);
  held_.clear();
  waiver(true);
  ASSERT_TRUE(pump_until([&] { return !recorder_->received().empty(); }, 15s));
  EXPECT_TRUE(wait_for_state(BridgeState::Kind::Running));
  EXPECT_EQ(pairing_->calls().size(), 1u);
  EXPECT_TRUE(paired_config());
}

// The native dialogs, answered by keyboard on a display of the test's own.
class ConnectByKeyboard : public ConnectFlow {
 protected:
  // The display has to exist before the shell brings up GTK, so it is started ahead of the whole
  // base SetUp. These tests set no presenter, which is what makes the native dialogs appear.
  void SetUp() override {
    ASSERT_TRUE(menus_test::start_private_display());
    ConnectFlow::SetUp();
  }

  // The shown message dialog with this title, once it is mapped and has the focus.
  GtkWindow* wait_for_dialog(std::string_view title, std::chrono::milliseconds bound = 10s) {
    // Gives null when the time runs out. The pointer is borrowed from GTK, so it must not be freed
    // or used once the dialog has closed.
    GtkWindow* found = nullptr;
    pump_until([&] {
      GList* toplevels = gtk_window_list_toplevels();
      // Reset on every round, so that a window seen earlier and closed since is not returned.
      found = nullptr;
      for (GList* item = toplevels; item; item = item->next) {
        auto* window = GTK_WINDOW(item->data);
        const char* window_title = gtk_window_get_title(window);
        // The null check comes before the comparison because a window may have no title, and a
        // string_view must not be built from null.
        if (GTK_IS_MESSAGE_DIALOG(window) && gtk_widget_get_mapped(GTK_WIDGET(window)) && window_title &&
            title == window_title) {
          found = window;
        }
      }
      // Frees the list only; the windows in it belong to GTK.
      g_list_free(toplevels);
      return found != nullptr;
    }, bound);
    return found;
  }

  // Types into the dialog once GTK has seen it take the keyboard focus (see keyboard.h).
  static bool press(GtkWindow* dialog, const std::string& keys) { return connect_test::type_into(dialog, keys); }

  static std::string dialog_text(GtkWindow* dialog) {
    // g_object_get hands out a copy that the caller owns. g_autofree releases it on return, after
    // the std::string has been made from it.
    g_autofree char* text = nullptr;
    g_object_get(dialog, "text", &text, nullptr);
    return text ? text : "";
  }

  // Clicks a row through the exported menu, as a tray host does. The menu is read again on each
  // round until the row is there, and the row is copied out because the list read lives for one
  // round only. Gives false if the row does not appear in time or the click fails.
  bool click_tray_row(std::string_view label) {
    const auto path = fw::tray_by_id(handle(), kTrayIconId)->menu_object_path();
    std::optional<menus_test::ExportedRow> row;
    pump_until([&] {
      auto rows = menus_test::read_exported_menu(path);
      if (!rows) return false;
      auto it = std::ranges::find(*rows, std::string(label), &menus_test::ExportedRow::label);
      if (it != rows->end()) row = *it;
      return row.has_value();
    });
    return row && menus_test::click_exported_row(path, row->id);
  }
};

TEST_F(ConnectByKeyboard, PairsWhenBothDialogsAreAgreedWithTheKeyboard) {
  sign_in();
  start_shell();
  ASSERT_TRUE(click_tray_row(kSetUpRow));

  GtkWindow* access = wait_for_dialog(kAccessTitle);
  ASSERT_NE(access, nullptr);
  // While the question is open the tray says so, without an action.
  EXPECT_TRUE(pump_until([&] {
    // Rereads the menu until the row has changed, as the tray may follow the opening of the dialog
    // with a delay.
    auto rows = menus_test::read_exported_menu(fw::tray_by_id(handle(), kTrayIconId)->menu_object_path());
    return rows && std::ranges::any_of(*rows, [](const auto& row) {
             return row.label == "Connecting this PC\u2026" && !row.enabled;
           });
  }));
  EXPECT_EQ(dialog_text(access), std::string("Your robot runs its work on this PC while Brannowick is open.\n\n"
                                             "Files and terminal: it can read and change files in its work folder "
                                             "and run commands."));
  // Return presses the affirmative button: the waiver dialog that follows shows it.
  ASSERT_TRUE(press(access, "Return"));

  GtkWindow* waiver = wait_for_dialog(kWaiverTitle);
  ASSERT_NE(waiver, nullptr);
  EXPECT_EQ(dialog_text(waiver), kExpectedWaiverMessage);
  ASSERT_TRUE(press(waiver, "Return"));

  ASSERT_TRUE(pump_until([&] { return !recorder_->received().empty(); }, 15s));
  EXPECT_TRUE(wait_for_state(BridgeState::Kind::Running));
  EXPECT_EQ(pairing_->calls().size(), 1u);
  EXPECT_TRUE(paired_config());
}

TEST_F(ConnectByKeyboard, EscapeClosesTheWaiverDialogAndNothingIsPaired) {
  sign_in();
  start_shell();
  ASSERT_TRUE(click_tray_row(kSetUpRow));
  GtkWindow* access = wait_for_dialog(kAccessTitle);
  ASSERT_NE(access, nullptr);
  ASSERT_TRUE(press(access, "Return"));
  GtkWindow* waiver = wait_for_dialog(kWaiverTitle);
  ASSERT_NE(waiver, nullptr);
  // Closing with Escape has to count as a refusal, with the same outcome as the Cancel button.
  ASSERT_TRUE(press(waiver, "Escape"));
  EXPECT_TRUE(wait_for_state(BridgeState::Kind::NotConnected));
  EXPECT_TRUE(pairing_->calls().empty());
  EXPECT_FALSE(paired_config());
  // Absence can only be shown by waiting, so a passing run spends the full 500 ms here looking for
  // an error dialog.
  EXPECT_EQ(wait_for_dialog(kErrorTitle, 500ms), nullptr);
}

}  // namespace
}  // namespace shell
