// The start-up's order as a user meets it: the menu bar, the tray with its agenda loop, the
// Bridge's start, the header and update loops, then the first tab. The Bridge's checks and
// spawn run off the UI thread but are under way from set-up on, so neither a page that is slow
// to load nor a hidden start holds them back. And the start-up trace of the real program: its
// steps in that order with the variable set, not a line without it.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>

#include "bridge/bridge_lifecycle.h"
#include "shell_harness.h"
#include "state/shell.h"

namespace shell {
namespace {

using namespace std::chrono_literals;
using testing::pump_until;
using Kind = bridge::BridgeState::Kind;

constexpr const char* kDashboard = "<!doctype html><title>Held dashboard</title><p>here at last</p>";

class StartupOrder : public testing::ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    // The dashboard is answered only once the test lets it go.
    service().on_get("/dashboard", [this](const httplib::Request&, httplib::Response& response) {
      std::unique_lock lock(mutex_);
      ++dashboard_requests_;
      released_.wait_for(lock, shell::testing::kEventBound, [this] { return released_flag_; });
      response.set_content(kDashboard, "text/html");
    });
  }
  void TearDown() override {
    release_dashboard();
    ShellTest::TearDown();
  }

  void release_dashboard() {
    {
      std::lock_guard lock(mutex_);
      released_flag_ = true;
    }
    released_.notify_all();
  }
  int dashboard_requests() {
    std::lock_guard lock(mutex_);
    return dashboard_requests_;
  }
  Kind bridge_kind() { return lock_bridge_control(get_shell_state(handle()))->bridge_state.kind; }

  // Whether the first tab's page has finished loading, as its own load events tell.
  void watch_first_page() {
    auto content = handle().webview("tab-1");
    ASSERT_TRUE(content && content->native());
    g_signal_connect(content->native(), "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                       if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(data) = true;
                     }),
                     &page_finished_);
  }

  bool page_finished_ = false;

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  bool released_flag_ = false;
  int dashboard_requests_ = 0;
};

// The first tab's page is held by the service for as long as the test likes: the Bridge's
// start, begun before the tab was opened, settles while the page is still loading.
TEST_F(StartupOrder, TheBridgeStartsBeforeTheFirstTabWithoutWaitingForItsPage) {
  start();
  watch_first_page();
  ASSERT_TRUE(pump_until([&] { return bridge_kind() != Kind::Unknown; }));
  EXPECT_FALSE(page_finished_) << "the page was held back the whole time";
  // No Bridge beside the test program: the start settles as "not included".
  EXPECT_EQ(bridge_kind(), Kind::NotIncluded);

  release_dashboard();
  // The engine may report the title after the load's end.
  EXPECT_TRUE(pump_until([&] { return handle().webview("tab-1")->title() == "Held dashboard"; }))
      << handle().webview("tab-1")->title();
  EXPECT_EQ(dashboard_requests(), 1);
}

TEST_F(StartupOrder, AHiddenStartOpensNoTabAndStartsTheBridgeInItsSetUp) {
  start({"--hidden"});
  ASSERT_TRUE(pump_until([&] { return bridge_kind() != Kind::Unknown; }));
  EXPECT_EQ(bridge_kind(), Kind::NotIncluded);
  EXPECT_TRUE(handle().windows().empty());
  EXPECT_EQ(dashboard_requests(), 0);
}

// The real program, its standard error in a file.
class StartupTrace : public testing::ShellTest {
 protected:
  void TearDown() override {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    std::filesystem::remove(log_);
    ShellTest::TearDown();
  }

  void launch(bool traced) {
    log_ = data_dir().string() + "-stderr.log";
    int log_fd = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(log_fd, 0);
    gchar** env = g_get_environ();
    env = g_environ_setenv(env, "BRANNOWICK_DESKTOP_SESSION", "trace-token", TRUE);
    env = traced ? g_environ_setenv(env, "BRANNOWICK_STARTUP_TRACE", "1", TRUE)
                 : g_environ_unsetenv(env, "BRANNOWICK_STARTUP_TRACE");
    const gchar* argv[] = {BRANNOWICK_SHELL_PATH, nullptr};
    g_autoptr(GError) error = nullptr;
    bool spawned = g_spawn_async_with_pipes_and_fds(nullptr, argv, env, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr,
                                                    -1, -1, log_fd, nullptr, nullptr, 0, &pid_, nullptr, nullptr,
                                                    nullptr, &error);
    g_strfreev(env);
    ::close(log_fd);
    ASSERT_TRUE(spawned) << (error ? error->message : "");
  }

  bool agenda_requested() {
    auto requests = service().requests();
    return std::ranges::any_of(requests, [](const auto& request) { return request.path == standin::kAgendaPath; });
  }

  // The trace's steps: name and start (µs on the monotonic clock), in the order written.
  std::vector<std::pair<std::string, long long>> steps() {
    std::vector<std::pair<std::string, long long>> found;
    for (const auto& line : testing::read_lines(log_)) {
      if (!line.starts_with("startup-trace ")) continue;
      std::string name = line.substr(14, line.find(' ', 14) - 14);
      auto at = line.find(" at_us=");
      found.emplace_back(name, at == std::string::npos ? -1 : std::stoll(line.substr(at + 7)));
    }
    return found;
  }

  std::filesystem::path log_;
  GPid pid_ = 0;
};

TEST_F(StartupTrace, EachStepIsWrittenInTheSetUpsOrderWithTheFirstTabLast) {
  launch(true);
  std::map<std::string, long long> at;
  ASSERT_TRUE(pump_until(
      [&] {
        for (const auto& [name, when] : steps()) at.emplace(name, when);
        return at.contains("content-loaded");
      },
      shell::testing::kEventBound))
      << "steps seen: " << at.size();
  for (const char* step : {"run", "app-context", "build", "gtk-init", "web-context", "setup", "app-menu", "tray",
                           "agenda-loop", "bridge", "header-sync-loop", "update-loop", "first-tab",
                           "web-process-launch", "loop", "content-load-started", "content-loaded"}) {
    ASSERT_TRUE(at.contains(step)) << step;
    EXPECT_GT(at[step], 0) << step;
  }
  EXPECT_LT(at["run"], at["build"]);
  EXPECT_LT(at["build"], at["setup"]);
  const char* in_order[] = {"app-menu", "tray", "agenda-loop", "bridge", "header-sync-loop", "update-loop", "first-tab"};
  for (std::size_t i = 1; i < std::size(in_order); ++i) {
    EXPECT_LT(at[in_order[i - 1]], at[in_order[i]]) << in_order[i - 1] << " came after " << in_order[i];
  }
  EXPECT_LT(at["first-tab"], at["loop"]);
  EXPECT_LT(at["content-load-started"], at["content-loaded"]);
}

TEST_F(StartupTrace, WithoutTheVariableNothingIsWritten) {
  launch(false);
  // The agenda is asked for once the start-up is through: every step would have written by then.
  ASSERT_TRUE(pump_until([&] { return agenda_requested(); }));
  EXPECT_TRUE(steps().empty());
  for (const auto& line : testing::read_lines(log_)) EXPECT_EQ(line.find("startup-trace"), std::string::npos) << line;
}

}  // namespace
}  // namespace shell
