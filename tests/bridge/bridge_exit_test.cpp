// The shell's exit, through the real event loop, leaves no Bridge process behind.
#include <glib.h>

#include "bridge_fixture.h"

namespace bridge_test {
namespace {

struct ExitRoad {
  const char* name;
  void (*leave)(const fw::AppHandle& app);
};
void PrintTo(const ExitRoad& c, std::ostream* os) { *os << c.name; }

class BridgeExitTest : public BridgeTest, public ::testing::WithParamInterface<ExitRoad> {};

TEST_P(BridgeExitTest, NoBridgeProcessOutlivesTheEventLoop) {
  // Every way out of a parent-link kill: descendants in their own group and session, a
  // `nohup … &` job and a double-forked daemon (both orphans already).
  setenv("STANDIN_BRIDGE_GRANDCHILDREN", "1", 1);
  setenv("STANDIN_BRIDGE_ESCAPE", "nohup,daemon", 1);
  std::vector<std::string> args{"brannowick-desktop", "--hidden"};
  fw::App app = shell::build_shell(args);
  fw::AppHandle handle = app.handle();

  struct Watch {
    std::function<std::vector<pid_t>()> read_tree;
    fw::AppHandle handle;
    const ExitRoad* road;
    std::vector<pid_t> tree;
    bool left = false;
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  };
  Watch watch{[this] { return tree_pids(); }, handle, &GetParam(), {}, false};
  // Once the whole tree runs, leave the way the parameter says; give up after 20 s.
  g_timeout_add(
      20,
      [](gpointer data) -> gboolean {
        auto* w = static_cast<Watch*>(data);
        w->tree = w->read_tree();
        bool ready = w->tree.size() == 5 && std::ranges::all_of(w->tree, running);
        if (ready || std::chrono::steady_clock::now() > w->deadline) {
          w->left = ready;
          if (ready) {
            w->road->leave(w->handle);
          } else {
            w->handle.exit(1);
          }
          return G_SOURCE_REMOVE;
        }
        return G_SOURCE_CONTINUE;
      },
      &watch);

  int code = app.run_until_exit(shell::handle_run_event);
  ASSERT_TRUE(watch.left) << "the Bridge's tree never ran";
  EXPECT_EQ(code, 0);
  // The stop at the loop's end waited for the tree to end; the reaping follows at once.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!std::ranges::all_of(watch.tree, gone) && std::chrono::steady_clock::now() < deadline) {
    g_usleep(5000);
  }
  for (pid_t pid : watch.tree) EXPECT_TRUE(gone(pid)) << pid;
}

INSTANTIATE_TEST_SUITE_P(
    Roads, BridgeExitTest,
    ::testing::Values(ExitRoad{"loop_end", [](const fw::AppHandle& app) { app.exit(0); }},
                      ExitRoad{"quit", [](const fw::AppHandle& app) { app.emit_menu_event("quit-completely"); }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace bridge_test
