// What may stand at the paths the shell reads at start-up (the saved address and the start at
// log-in entry): a FIFO that no one writes, a link to an endless device, a file far too large.
// The shell starts as if the file were absent: no hang, no unbounded read.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "navigation_support.h"
#include "plan/last_url.h"

namespace shell {
namespace {

using namespace std::chrono_literals;
using testing::wait_for_page;

enum class Hostile { Fifo, LinkToDevZero, Huge };

class HostileStartFiles : public testing::ShellTest, public ::testing::WithParamInterface<Hostile> {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    config_home_ = data_dir().string() + "-config";
    std::filesystem::remove_all(config_home_);
    setenv("XDG_CONFIG_HOME", config_home_.c_str(), 1);
    std::filesystem::create_directories(data_dir());
    std::filesystem::create_directories(config_home_ / "autostart");
  }
  void TearDown() override {
    stop_watchdog();
    std::filesystem::remove_all(config_home_);
    ShellTest::TearDown();
  }

  void place(const std::filesystem::path& path, const std::string& huge_content) {
    switch (GetParam()) {
      case Hostile::Fifo:
        ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        fifos_.push_back(path);
        break;
      case Hostile::LinkToDevZero: std::filesystem::create_symlink("/dev/zero", path); break;
      case Hostile::Huge: std::ofstream(path, std::ios::binary) << huge_content; break;
    }
  }

  // Should the shell block on a FIFO, a writer comes after a while and ends its wait, so the
  // test fails on the time taken instead of hanging.
  void start_watchdog() {
    watchdog_ = std::thread([this] {
      const auto give_up = std::chrono::steady_clock::now() + 8s;
      while (!stop_.load()) {
        if (std::chrono::steady_clock::now() > give_up) {
          for (const auto& fifo : fifos_) {
            int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) {
              unblocked_ = true;
              ::close(fd);
            }
          }
        }
        std::this_thread::sleep_for(50ms);
      }
    });
  }
  void stop_watchdog() {
    stop_ = true;
    if (watchdog_.joinable()) watchdog_.join();
  }

  std::filesystem::path config_home_;
  std::vector<std::filesystem::path> fifos_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> unblocked_{false};
  std::thread watchdog_;
};

TEST_P(HostileStartFiles, StartUpTreatsThemAsAbsent) {
  // A saved address that would be reopened if it were read, padded far beyond any real one.
  const std::string huge_saved = R"({"url":")" + service().url("/titled?pad=") + std::string(1 << 20, 'a') + R"("})";
  const std::string huge_entry = "[Desktop Entry]\nType=Application\nName=B\nExec=b --hidden\n#" +
                                 std::string(1 << 20, 'x') + "\n";
  place(data_dir() / plan::LAST_URL_FILE, huge_saved);
  place(config_home_ / "autostart" / "example.brannowick.desktop.desktop", huge_entry);

  start_watchdog();
  const auto started = std::chrono::steady_clock::now();
  start();
  const auto took = std::chrono::steady_clock::now() - started;
  stop_watchdog();
  EXPECT_FALSE(unblocked_.load()) << "the shell waited on a FIFO";
  EXPECT_LT(took, 6s);
  // No saved address: the first tab opens home.
  EXPECT_TRUE(wait_for_page(handle(), "tab-1", "/dashboard"));
}

INSTANTIATE_TEST_SUITE_P(AtTheSavedAddressAndTheStartEntry, HostileStartFiles,
                         ::testing::Values(Hostile::Fifo, Hostile::LinkToDevZero, Hostile::Huge),
                         [](const auto& info) {
                           switch (info.param) {
                             case Hostile::Fifo: return std::string("Fifo");
                             case Hostile::LinkToDevZero: return std::string("LinkToDevZero");
                             case Hostile::Huge: return std::string("Huge");
                           }
                           return std::string();
                         });

}  // namespace
}  // namespace shell
