// A service address that the engine will not load at all (a port it blocks): the engine
// commits a blank document in its place. The tab ends on the offline page after its trips
// home, once, and stays there: no loop of loads and log lines.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "navigation_support.h"
#include "urls/urls.h"

namespace shell::testing {
namespace {

using namespace std::chrono_literals;

// Standard error goes to a file for the test's length, so that the shell's lines can be counted.
class StderrToFile {
 public:
  explicit StderrToFile(std::filesystem::path file) : file_(std::move(file)) {
    std::fflush(stderr);
    saved_ = ::dup(STDERR_FILENO);
    const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
  }
  ~StderrToFile() {
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    std::filesystem::remove(file_);
  }
  std::size_t lines_with(const std::string& part) const {
    std::fflush(stderr);
    const auto lines = read_lines(file_);
    return static_cast<std::size_t>(std::ranges::count_if(lines, [&](const auto& line) { return line.find(part) != std::string::npos; }));
  }

 private:
  std::filesystem::path file_;
  int saved_ = -1;
};

class UnshowablePage : public ShellTest, public ::testing::WithParamInterface<int> {
 protected:
  SystemBrowser browser_;
};

TEST_P(UnshowablePage, OfABlockedPortEndsOnTheOfflinePageOnce) {
  StderrToFile errors(data_dir().string() + "-stderr.log");
  setenv("BRANNOWICK_DESKTOP_URL", ("http://127.0.0.1:" + std::to_string(GetParam())).c_str(), 1);
  start();
  auto app = handle();
  auto offline_shown = [&] {
    auto view = app.webview("tab-1");
    return view && urls::is_offline_page(view->url()) && !webkit_web_view_is_loading(view->native());
  };
  ASSERT_TRUE(pump_until(offline_shown)) << app.webview("tab-1")->url();
  const std::size_t when_shown = errors.lines_with("is not shown");
  // The sentinel: a round trip through the tab's web process after the offline page is up;
  // whatever the loop would have started by then has had its turn.
  ASSERT_EQ(evaluate(*app.webview("tab-1"), "document.querySelector('#retry') !== null"), "true");
  EXPECT_TRUE(pump_until([&] { return app.webview("tab-1")->title() != ""; }));
  EXPECT_TRUE(offline_shown());
  EXPECT_EQ(errors.lines_with("is not shown"), when_shown);
  EXPECT_LE(when_shown, 4u);
  EXPECT_TRUE(browser_.opened().empty());
}

INSTANTIATE_TEST_SUITE_P(Ports, UnshowablePage, ::testing::Values(9, 6000),
                         [](const auto& info) { return "Port" + std::to_string(info.param); });

}  // namespace
}  // namespace shell::testing
