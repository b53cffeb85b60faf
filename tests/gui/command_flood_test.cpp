// A frame that floods the command channel: a third-party iframe of a service page posts 1 MB
// messages to the message handler as fast as its engine lets it, while a desktop reads the
// tray menu over the session bus. The shell must keep answering.
#include <gtest/gtest.h>

#include <gio/gio.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "latency_bound.h"
#include "fw/tray.h"
#include "navigation_support.h"
#include "tray/tray_icon.h"

namespace shell {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::evaluate;
using testing::pump_until;
using testing::wait_for_page;

// The frame posts 1 MB messages as fast as the shell answers them, 32 at a time: more at once
// only fill the frame's own process (and the test machine) with messages waiting to be sent.
// Each message is 1,000,000 bytes of the shape that costs most to read: a command whose
// arguments are half a million numbers.
constexpr const char* kFloodFrame = R"html(<!doctype html><title>Flood</title><script>
const handler = window.webkit.messageHandlers.fw;
const head = '{"cmd":"header_action","args":[';
const message = head + '0,'.repeat((1000000 - head.length - 3) / 2) + '0]}';
window.sent = 0; window.answered = 0; window.errors = {};
let running = false, waiting = 0;
function settled(error) {
  waiting--; window.answered++;
  if (error) window.errors[error.message] = (window.errors[error.message] || 0) + 1;
  flood();
}
function flood() {
  while (running && waiting < 32) {
    waiting++; window.sent++;
    handler.postMessage(message).then(() => settled(), settled);
  }
}
addEventListener('message', (event) => {
  if (event.data === 'start' && !running) { running = true; flood(); }
  if (event.data === 'stop') running = false;
  parent.postMessage({size: message.length, sent: window.sent, answered: window.answered, errors: window.errors}, '*');
});
</script>)html";

class CommandFlood : public testing::NavigationTest {
 protected:
  void SetUp() override {
    NavigationTest::SetUp();
    const std::string frame = on_other_host("/flood");
    service().on_get("/flood", [](const httplib::Request&, httplib::Response& response) {
      response.set_content(kFloodFrame, "text/html");
    });
    service().on_get("/flooded", [frame](const httplib::Request&, httplib::Response& response) {
      response.set_content("<!doctype html><title>Flooded</title><iframe id=flood src=\"" + frame + "\"></iframe>",
                           "text/html");
    });
  }

  // Tells the frame `order` ("start", "count" or "stop") and gives what it counted so far.
  json frame_counts(const std::shared_ptr<fw::Webview>& view, const std::string& order = "count") {
    const std::string body = std::string("const frame = document.getElementById('flood').contentWindow;"
                                         "const answer = new Promise((resolve) => addEventListener('message', "
                                         "(e) => resolve(e.data), {once: true}));"
                                         "frame.postMessage(") +
                             json(order).dump() + ", '*'); return await answer;";
    json counts = json::parse(testing::evaluate_async(view->native(), body), nullptr, false);
    return counts.is_object() ? counts : json();
  }
};

// One GetLayout of the tray menu, from a bus connection of its own on another thread, as a
// desktop's tray asks it; the time until the answer, none when no answer came in 10 s.
std::optional<std::chrono::milliseconds> time_get_layout(std::string destination, std::string path) {
  g_autofree char* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!address) return std::nullopt;
  g_autoptr(GDBusConnection) bus = g_dbus_connection_new_for_address_sync(
      address,
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  if (!bus) return std::nullopt;
  const auto start = std::chrono::steady_clock::now();
  g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
      bus, destination.c_str(), path.c_str(), "com.canonical.dbusmenu", "GetLayout",
      g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), G_VARIANT_TYPE("(u(ia{sv}av))"),
      G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
  if (!reply) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

// Runs `time_get_layout` while this thread goes on turning the main loop, as the shell does.
std::optional<std::chrono::milliseconds> tray_answer_time(const fw::AppHandle& app) {
  g_autoptr(GDBusConnection) own = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  auto tray = fw::tray_by_id(app, kTrayIconId);
  if (!own || !tray) return std::nullopt;
  auto answer = std::async(std::launch::async, time_get_layout, std::string(g_dbus_connection_get_unique_name(own)),
                           tray->menu_object_path());
  pump_until([&] { return answer.wait_for(0s) == std::future_status::ready; }, 15s);
  return answer.get();
}

TEST_F(CommandFlood, AFramesFloodOfLargeMessagesLeavesTheTrayAnswering) {
  start();
  auto app = handle();
  ASSERT_TRUE(wait_for_page(app, "tab-1", "/dashboard"));
  // The control: the tray's answers on this machine, now, without the flood.
  std::vector<long> control;
  for (int i = 0; i < 5; ++i) {
    auto took = tray_answer_time(app);
    ASSERT_TRUE(took) << "the tray answers before the flood";
    control.push_back(took->count());
  }
  std::ranges::sort(control);
  // A UI thread held by the flood answered after 3 to 25 s in the faults seen. In the sanitizer
  // tree the engine's own delivery of the flood is the cost: the sanitizer's allocator maps
  // each of its megabyte messages afresh (page faults and memory copies were most of the UI
  // thread's time there), and the tray answered after 0.4 to 0.9 s on a quiet machine and up to
  // 2.8 s on a loaded one, with nothing wrong; a held UI thread there misses the answer's 10 s.
  const auto bound = testing_support::latency_bound(std::chrono::milliseconds(500),
                                                    std::chrono::milliseconds(control[control.size() / 2]),
                                                    std::chrono::seconds(5));
  auto tab = app.webview("tab-1");
  tab->navigate(service().url("/flooded"));
  ASSERT_TRUE(wait_for_page(app, "tab-1", "/flooded"));
  ASSERT_TRUE(pump_until([&] { return !frame_counts(tab).is_null(); })) << "the frame is loaded";
  auto answered = [&] {
    const json counts = frame_counts(tab);
    return counts.is_object() ? counts.value("answered", 0) : -1;
  };
  frame_counts(tab, "start");
  // However long the machine takes to send them, the flood is under way first.
  ASSERT_TRUE(pump_until([&] { return answered() >= 64; }, 60s)) << "the flood is under way: " << frame_counts(tab).dump();

  std::vector<long> times;
  for (int i = 0; i < 6; ++i) {
    const int before = answered();
    auto took = tray_answer_time(app);
    ASSERT_TRUE(took) << "no answer from the tray within 10 s during the flood";
    times.push_back(took->count());
    // The flood went on across the answer: the frame is answered a full batch more after it.
    ASSERT_TRUE(pump_until([&] { return answered() >= before + 32; }, 60s))
        << "the flood stopped: " << frame_counts(tab).dump();
  }
  const json during = frame_counts(tab, "stop");
  ASSERT_FALSE(during.is_null()) << "the frame answers";
  EXPECT_EQ(during.value("size", 0), 1000000);
  EXPECT_LE(*std::ranges::max_element(times), bound.count())
      << "tray answer times (ms): " << json(times).dump() << "; before the flood: " << json(control).dump();
  // The flood really ran all along, and nothing of it reached a command.
  EXPECT_GE(during.value("answered", 0), 64 + 6 * 32) << during.dump();
  for (const auto& [text, count] : during["errors"].items()) {
    EXPECT_TRUE(text == "invalid command message" || text == "too many command messages") << text;
  }
  // The tab is still the shell's to steer at once: home goes home.
  const auto asked = std::chrono::steady_clock::now();
  tab->navigate(service().url("/dashboard"));
  EXPECT_TRUE(wait_for_page(app, "tab-1", "/dashboard", 5s));
  std::printf("flood: %s; tray answers (ms) %s, before the flood %s, bound %lld; back home after %lld ms\n",
              during.dump().c_str(), json(times).dump().c_str(), json(control).dump().c_str(),
              static_cast<long long>(bound.count()),
              static_cast<long long>(
                  std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked).count()));
}

}  // namespace
}  // namespace shell
