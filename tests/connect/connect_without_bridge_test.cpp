// Connecting this computer when the Bridge beside the program is missing, or is there but
// cannot be started. These tests run from a folder of their own (see CMakeLists.txt), where
// each test puts what it needs as the Bridge; they take turns, never in parallel.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "bridge/bridge_files.h"
#include "connect_titles.h"
#include "fw/dialog.h"
#include "fw/process.h"
#include "menus/menu_commands.h"
#include "shell_harness.h"
#include "standin_pairing.h"
#include "state/shell.h"

namespace shell {
namespace {

using namespace std::chrono_literals;
using ::bridge::BridgeState;
using testing::pump_until;
using namespace connect_titles;

struct Shown {
  std::string title;
  std::string message;
};

class ConnectWithoutBridge : public testing::ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    auto folder = fw::proc::executable_dir();
    ASSERT_TRUE(folder);
    bridge_ = *folder / kBridgeExecutableName;
    std::filesystem::remove(bridge_);
    std::filesystem::create_directories(data_dir() / "bridge");
    setenv("BRANNOWICK_BRIDGE_CONFIG", (data_dir() / "bridge" / "bridge.json").c_str(), 1);
    setenv("BRANNOWICK_DESKTOP_SESSION", service().session_token().c_str(), 1);
    pairing_ = standin::PairingRoute::install(service());
    // Every question is agreed to; every dialog is recorded.
    fw::set_dialog_presenter([this](const fw::DialogRequest& request, fw::DialogAnswer done) {
      shown_.push_back({request.title, request.message});
      done(true);
    });
  }
  void TearDown() override {
    fw::set_dialog_presenter({});
    std::filesystem::remove(bridge_);
    ShellTest::TearDown();
  }

  BridgeState bridge_state() { return lock_bridge_control(get_shell_state(handle()))->bridge_state; }

  // Runs one flow from the menu and waits for its error dialog and the state after it.
  std::optional<Shown> connect_and_wait_for_error(std::optional<BridgeState::Kind> after) {
    handle_menu_event(handle(), "bridge-set-up");
    std::optional<Shown> error;
    pump_until([&] {
      for (const auto& shown : shown_) {
        if (shown.title == kErrorTitle) error = shown;
      }
      const auto kind = bridge_state().kind;
      return error && kind != BridgeState::Kind::Connecting && (!after || kind == *after);
    }, 15s);
    return error;
  }

  std::filesystem::path bridge_;
  std::shared_ptr<standin::PairingRoute> pairing_;
  std::vector<Shown> shown_;
};

TEST_F(ConnectWithoutBridge, NoBridgeShowsOnlyItsErrorAndNothingElse) {
  start({"--hidden"});
  ASSERT_TRUE(pump_until([&] { return bridge_state().kind == BridgeState::Kind::NotIncluded; }));
  const auto error = connect_and_wait_for_error(BridgeState::Kind::NotIncluded);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message, "This build of Brannowick does not include the Bridge.");
  ASSERT_EQ(shown_.size(), 1u) << shown_[0].title;
  EXPECT_TRUE(pairing_->calls().empty());
  EXPECT_TRUE(std::ranges::none_of(service().requests(), [](const auto& r) { return r.path == "/login"; }));
  EXPECT_EQ(handle().webview("tab-1"), nullptr);
}

// A Bridge file that the system refuses to start (its interpreter does not exist): the waiver
// command cannot run, and the flow says why before any waiver is shown.
TEST_F(ConnectWithoutBridge, AWaiverCommandThatCannotStartIsShownAsSuch) {
  start({"--hidden"});
  ASSERT_TRUE(pump_until([&] { return bridge_state().kind == BridgeState::Kind::NotIncluded; }));
  {
    std::ofstream out(bridge_, std::ios::binary);
    out << "#!/nonexistent/brannowick-interpreter\n" << std::string(kMinBridgeExecutableBytes, '#') << "\n";
  }
  std::filesystem::permissions(bridge_, std::filesystem::perms::owner_all);
  const auto error = connect_and_wait_for_error(std::nullopt);
  ASSERT_TRUE(error) << "no error dialog; state " << static_cast<int>(bridge_state().kind);
  EXPECT_TRUE(error->message.starts_with("Could not run the Bridge: ")) << error->message;
  EXPECT_GT(error->message.size(), std::string_view("Could not run the Bridge: ").size());
  EXPECT_TRUE(std::ranges::none_of(shown_, [](const Shown& s) { return s.title == kWaiverTitle; }));
  EXPECT_TRUE(pairing_->calls().empty());
}

}  // namespace
}  // namespace shell
