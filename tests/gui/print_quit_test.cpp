// The real program with a print request pending: an outside frame's print loop, and the print
// dialog of a service page after a real click. SIGTERM, and Ctrl+Q typed as a keyboard does,
// end the program within 2 s either way.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "menus_fixture.h"
#include "navigation_support.h"

namespace shell {
namespace {

using namespace std::chrono_literals;

// A tool's standard output, once it has ended with 0.
std::optional<std::string> run_tool(std::vector<std::string> argv) {
  std::vector<char*> raw;
  for (auto& arg : argv) raw.push_back(arg.data());
  raw.push_back(nullptr);
  g_autofree char* out = nullptr;
  int status = 0;
  if (!g_spawn_sync(nullptr, raw.data(), nullptr, GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDERR_TO_DEV_NULL), nullptr, nullptr,
                    &out, nullptr, &status, nullptr) ||
      !g_spawn_check_wait_status(status, nullptr)) {
    return std::nullopt;
  }
  std::string text = out ? out : "";
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// The first X window whose name is exactly `name`: xdotool waits for it to be mapped, and
// `timeout` bounds that wait generously.
std::optional<std::string> window_named(const std::string& name, std::chrono::seconds bound = std::chrono::duration_cast<std::chrono::seconds>(shell::testing::kEventBound)) {
  auto found = run_tool({"timeout", std::to_string(bound.count()), "xdotool", "search", "--sync", "--onlyvisible",
                         "--name", "^" + name + "$"});
  if (!found || found->empty()) return std::nullopt;
  return found->substr(0, found->find('\n'));
}

class ShellProcess {
 public:
  ShellProcess() {
    gchar* argv[] = {const_cast<gchar*>(BRANNOWICK_SHELL_PATH), nullptr};
    int err_fd = -1;
    started_ = g_spawn_async_with_pipes(nullptr, argv, nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid_,
                                        nullptr, nullptr, &err_fd, nullptr);
    if (started_) reader_ = std::thread([this, err_fd] { read_until_closed(err_fd); });
  }
  ~ShellProcess() {
    if (started_ && !ended_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (reader_.joinable()) reader_.join();
  }
  bool started() const { return started_; }
  pid_t pid() const { return pid_; }
  std::string errors() const {
    std::lock_guard lock(mutex_);
    return errors_;
  }
  // Whether the program wrote `text` on its standard error within `bound`: woken by each read.
  bool wait_for_error(const std::string& text, std::chrono::milliseconds bound = shell::testing::kEventBound) {
    std::unique_lock lock(mutex_);
    return read_.wait_for(lock, bound, [&] { return errors_.find(text) != std::string::npos; });
  }
  // Whether the process ended within `bound`: its pidfd becomes readable when it ends.
  bool ends_within(std::chrono::milliseconds bound) {
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    if (fd < 0) return false;
    pollfd ended{.fd = fd, .events = POLLIN, .revents = 0};
    const bool over = ::poll(&ended, 1, static_cast<int>(bound.count())) == 1;
    ::close(fd);
    if (!over) return false;
    ::waitpid(pid_, nullptr, 0);
    ended_ = true;
    return true;
  }

 private:
  void read_until_closed(int fd) {
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
      {
        std::lock_guard lock(mutex_);
        errors_.append(buffer, static_cast<std::size_t>(n));
      }
      read_.notify_all();
    }
    ::close(fd);
  }
  bool started_ = false;
  bool ended_ = false;
  GPid pid_ = 0;
  std::thread reader_;
  mutable std::mutex mutex_;
  std::condition_variable read_;
  std::string errors_;
};

enum class QuitBy { sigterm, ctrl_q };

class PrintQuit : public testing::ShellTest, public ::testing::WithParamInterface<QuitBy> {
 protected:
  void SetUp() override {
    // Typed keys reach this test's windows only.
    ASSERT_TRUE(menus_test::start_private_display());
    ShellTest::SetUp();
    const std::string loop = on_other_host("/print-loop");
    testing::serve_page(service(), "/looped",
                        "<!doctype html><title>Looped</title>"
                        "<iframe src='" + loop + "'></iframe>");
    testing::serve_page(service(), "/print-loop",
                        "<!doctype html><title>Loop</title><script>"
                        "function go() { print(); setTimeout(go, 500); } go();</script>");
    testing::serve_page(service(), "/printable",
                        "<!doctype html><title>Printable</title><style>body{margin:0}</style>"
                        "<button style='position:absolute;left:0;top:0;width:100%;height:100%' "
                        "onclick='print()'>Print</button>");
  }
  void open_first(const std::string& path) {
    std::filesystem::create_directories(data_dir());
    std::ofstream(data_dir() / "last-url.json") << R"({"url":")" << service().url(path) << R"("})";
  }
  // Ctrl+Q as a keyboard types it, into the window that has the focus.
  static bool type_ctrl_q(const std::string& window) {
    return run_tool({"xdotool", "windowfocus", "--sync", window, "key", "ctrl+q"}).has_value();
  }
};

TEST_P(PrintQuit, AnOutsideFramesPrintLoopLeavesTheProgramQuittable) {
  open_first("/looped");
  ShellProcess shell;
  ASSERT_TRUE(shell.started());
  auto window = window_named("Looped");
  ASSERT_TRUE(window) << shell.errors();
  // The loop has asked: dropped, or (the fault) a print dialog up.
  ASSERT_TRUE(shell.wait_for_error("shell: print requests of the page in tab-1 are dropped ("))
      << "the print loop was not dropped; print dialog: " << window_named("Print", 1s).value_or("none");
  const auto asked = std::chrono::steady_clock::now();
  if (GetParam() == QuitBy::sigterm) {
    ::kill(shell.pid(), SIGTERM);
  } else {
    ASSERT_TRUE(type_ctrl_q(*window));
  }
  EXPECT_TRUE(shell.ends_within(2s)) << "still running 2 s after the quit";
  std::printf("ended %lld ms after the quit\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked).count()));
}

TEST_P(PrintQuit, AServicePagesPrintDialogClosesOnQuit) {
  open_first("/printable");
  ShellProcess shell;
  ASSERT_TRUE(shell.started());
  auto window = window_named("Printable");
  ASSERT_TRUE(window) << shell.errors();
  // A real click on the page's button: the engine's print dialog.
  ASSERT_TRUE(run_tool({"xdotool", "mousemove", "--sync", "--window", *window, "100", "150", "click", "1"}));
  auto dialog = window_named("Print");
  ASSERT_TRUE(dialog) << shell.errors();
  const auto asked = std::chrono::steady_clock::now();
  if (GetParam() == QuitBy::sigterm) {
    ::kill(shell.pid(), SIGTERM);
  } else {
    ASSERT_TRUE(type_ctrl_q(*dialog));
  }
  EXPECT_TRUE(shell.ends_within(2s)) << "still running 2 s after the quit";
  std::printf("ended %lld ms after the quit\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked).count()));
}

INSTANTIATE_TEST_SUITE_P(, PrintQuit, ::testing::Values(QuitBy::sigterm, QuitBy::ctrl_q),
                         [](const auto& info) { return info.param == QuitBy::sigterm ? "Sigterm" : "CtrlQ"; });

}  // namespace
}  // namespace shell
