// A page that takes memory without end, as the service page and as an outside frame: the web
// process that runs its script is ended by the engine at the limit, found by its pid in /proc,
// the tab shows the crash page, and the tray answers while the page grows.
//
// The page writes one byte in each 4 KiB page of what it allocates, which makes every page its
// process's own, and yields to its event loop between steps: the engine measures the process
// from a timer on the page's main thread, which a script that never yields holds off until it
// returns.
#include <gtest/gtest.h>

#include <httplib.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "engine_processes.h"
#include "fw/tray.h"
#include "fw/web_process_memory.h"
#include "navigation_support.h"
#include "tabs/crash_page.h"
#include "tray/tray_icon.h"
#include "tray_dbus.h"

namespace shell {
namespace {

using namespace std::chrono_literals;
using testing::pump_until;
using testing::wait_for_page;

// A quarter of the smallest limit the program picks, and still above what the shell's other
// pages take: a busy machine hands out memory slowly (some 10 MiB/s was measured beside a
// loaded build), and the test must end well within its time there.
constexpr std::uint64_t kLimitMib = 256;

// 4 MiB every 40 ms at most: even on a machine that maps memory fast, the page grows at most
// some 100 MiB/s, so the second or two the engine takes to look and end the process adds a
// couple of hundred MiB, not gigabytes, to what the test machine must have.
constexpr const char* kRunawayPage = R"html(<!doctype html><title>Runaway</title><script>
const kept = [];
function grow() {
  const block = new Uint8Array(4 << 20);
  for (let i = 0; i < block.length; i += 4096) block[i] = 1;
  kept.push(block);
  setTimeout(grow, 40);
}
grow();
</script>)html";

// A field of a /proc file of `pid` given in kB ("VmRSS:" of status, "Anonymous:" of
// smaps_rollup), in MiB; none once the process has gone.
std::optional<std::uint64_t> proc_mib(pid_t pid, const std::string& file, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(field)) return std::stoull(line.substr(field.size())) / 1024;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> resident_mib(pid_t pid) { return proc_mib(pid, "status", "VmRSS:"); }

// Watches this test's web processes from a thread of its own, every 20 ms whatever the main
// loop is doing: the largest resident size and the largest anonymous memory each reached (the
// process's own pages, which is what the engine weighs against the limit), when the latter
// first passed the limit, and when the process was last seen alive.
class ProcessWatch {
 public:
  struct Seen {
    std::uint64_t peak_resident_mib = 0;
    std::uint64_t peak_own_mib = 0;
    std::optional<std::chrono::steady_clock::time_point> over_limit;
    std::chrono::steady_clock::time_point last_alive;
  };

  explicit ProcessWatch(std::uint64_t limit_mib)
      : limit_mib_(limit_mib), thread_([this](std::stop_token stop) {
          while (!stop.stop_requested()) {
            sample();
            std::this_thread::sleep_for(20ms);
          }
        }) {}

  // The web process whose own memory has grown past `mib`, if one has.
  std::optional<pid_t> grown_past(std::uint64_t mib) const {
    std::lock_guard lock(mutex_);
    for (const auto& [pid, seen] : seen_) {
      if (seen.peak_own_mib >= mib) return pid;
    }
    return std::nullopt;
  }
  // The most own memory any other web process had.
  std::uint64_t largest_besides(pid_t pid) const {
    std::lock_guard lock(mutex_);
    std::uint64_t largest = 0;
    for (const auto& [other, seen] : seen_) {
      if (other != pid) largest = std::max(largest, seen.peak_own_mib);
    }
    return largest;
  }
  Seen seen(pid_t pid) const {
    std::lock_guard lock(mutex_);
    return seen_.at(pid);
  }

 private:
  void sample() {
    std::set<pid_t> pids;
    try {
      pids = testing::web_processes();
    } catch (const std::exception&) {
      return;  // /proc changed under the listing: the next sample reads it again
    }
    for (pid_t pid : pids) {
      const auto resident = resident_mib(pid);
      const auto own = proc_mib(pid, "smaps_rollup", "Anonymous:");
      const auto now = std::chrono::steady_clock::now();
      if (!resident || !own) continue;
      std::lock_guard lock(mutex_);
      Seen& seen = seen_[pid];
      seen.peak_resident_mib = std::max(seen.peak_resident_mib, *resident);
      seen.peak_own_mib = std::max(seen.peak_own_mib, *own);
      if (*own >= limit_mib_ && !seen.over_limit) seen.over_limit = now;
      seen.last_alive = now;
    }
  }

  const std::uint64_t limit_mib_;
  mutable std::mutex mutex_;
  std::map<pid_t, Seen> seen_;
  std::jthread thread_;
};

enum class Where { ServicePage, OutsideFrame };

class RunawayPage : public testing::NavigationTest, public ::testing::WithParamInterface<Where> {
 protected:
  void SetUp() override {
    NavigationTest::SetUp();
    fw::testing::set_web_process_memory_limit_mib(kLimitMib);
    testing::serve_page(service(), "/runaway", kRunawayPage);
    testing::serve_page(service(), "/framed",
                        "<!doctype html><title>Framed</title><iframe src=\"" + on_other_host("/runaway") + "\"></iframe>");
  }
  void TearDown() override {
    fw::testing::set_web_process_memory_limit_mib(0);
    NavigationTest::TearDown();
  }
};

TEST_P(RunawayPage, ItsProcessEndsAtTheLimitAndTheTabShowsTheCrashPage) {
  start();
  auto app = handle();
  ASSERT_TRUE(wait_for_page(app, "tab-1", "/dashboard"));
  auto tray = fw::tray_by_id(app, kTrayIconId);
  ASSERT_TRUE(tray);
  ASSERT_TRUE(menus_test::read_exported_menu(tray->menu_object_path())) << "the tray answers before the page";

  auto tab = app.webview("tab-1");
  // Counted on the UI thread, for as long as the view lives.
  auto ended_for_memory = std::make_shared<int>(0);
  g_signal_connect_data(
      tab->native(), "web-process-terminated",
      G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer count) {
        if (reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT) ++**static_cast<std::shared_ptr<int>*>(count);
      }),
      new std::shared_ptr<int>(ended_for_memory),
      [](gpointer count, GClosure*) { delete static_cast<std::shared_ptr<int>*>(count); }, GConnectFlags(0));
  ProcessWatch watch(kLimitMib);
  const std::string page = service().url(GetParam() == Where::ServicePage ? "/runaway" : "/framed");
  const auto started = std::chrono::steady_clock::now();
  tab->navigate(page);

  // However slowly this machine hands out memory, the page's process grows; three quarters of
  // the limit name it among the others, whose own memory stays below.
  std::optional<pid_t> runaway;
  ASSERT_TRUE(pump_until([&] { return (runaway = watch.grown_past(kLimitMib * 3 / 4)).has_value(); }, 90s))
      << "no web process reached " << kLimitMib * 3 / 4 << " MiB";
  const auto tray_asked = std::chrono::steady_clock::now();
  const bool tray_answered = menus_test::read_exported_menu(tray->menu_object_path()).has_value();
  const auto tray_took = std::chrono::steady_clock::now() - tray_asked;
  const bool alive_after_tray = resident_mib(*runaway).has_value();
  EXPECT_TRUE(tray_answered) << "the tray answers while the page grows";

  // A process the engine leaves running is ended here once it has gone well past the limit,
  // so that the test itself never takes the machine's memory.
  const auto ended = [&] { return !testing::web_processes().contains(*runaway); };
  const std::uint64_t far_past = 2 * kLimitMib;
  pump_until([&] { return ended() || watch.seen(*runaway).peak_own_mib >= far_past; }, 90s);
  if (!ended()) {
    const std::uint64_t own = watch.seen(*runaway).peak_own_mib;
    ::kill(*runaway, SIGKILL);
    FAIL() << "the runaway's process " << *runaway << " still ran with " << own << " MiB of its own";
  }
  ASSERT_TRUE(wait_for_page(app, "tab-1", crash_page_address(page))) << tab->url();
  EXPECT_EQ(*ended_for_memory, 1) << "the engine ended the process for its memory";
  EXPECT_EQ(testing::evaluate(tab, "document.getElementById('retry').textContent"), "\"Reload\"");

  // The page yields every 4 MiB, so the engine looks at least every poll: the process ends
  // once its own memory reaches the limit, and not long after.
  const ProcessWatch::Seen seen = watch.seen(*runaway);
  EXPECT_LT(seen.peak_own_mib, far_past) << "the process ran far past the limit before it ended";
  const auto ms = [](auto d) { return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()); };
  std::printf("runaway %s: pid %d, peak %llu MiB own, %llu MiB resident (limit %llu MiB); %lld ms from the "
              "navigation to the limit, ended %lld ms after it; tray answered in %lld ms%s; other web processes at most "
              "%llu MiB own\n",
              GetParam() == Where::ServicePage ? "service page" : "outside frame", *runaway,
              static_cast<unsigned long long>(seen.peak_own_mib), static_cast<unsigned long long>(seen.peak_resident_mib),
              static_cast<unsigned long long>(kLimitMib),
              seen.over_limit ? ms(*seen.over_limit - started) : -1LL,
              seen.over_limit ? ms(seen.last_alive - *seen.over_limit) : -1LL, ms(tray_took),
              alive_after_tray ? ", the page still growing" : "",
              static_cast<unsigned long long>(watch.largest_besides(*runaway)));
}

INSTANTIATE_TEST_SUITE_P(Where, RunawayPage, ::testing::Values(Where::ServicePage, Where::OutsideFrame),
                         [](const ::testing::TestParamInfo<Where>& info) {
                           return info.param == Where::ServicePage ? "ServicePage" : "OutsideFrame";
                         });

}  // namespace
}  // namespace shell
