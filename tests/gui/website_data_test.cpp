// The pages' website data lives in the shell's folders and survives a restart: a session cookie
// that the service set in one run is sent in the next, also after two shells shared the folder,
// and nothing of it lands in the user's real profile.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <mutex>

#include "navigation_support.h"
#include "plan/last_url.h"

namespace shell {
namespace {

using namespace std::chrono_literals;
using testing::pump_until;
using testing::wait_for_page;

class WebsiteData : public testing::ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    home_ = data_dir().string() + "-home";
    std::filesystem::remove_all(home_);
    std::filesystem::create_directories(home_);
    // The service keeps its users signed in for a month.
    service().on_get("/login", [this](const httplib::Request&, httplib::Response& response) {
      response.set_header("Set-Cookie", "session=" + service().session_token() + "; Max-Age=2592000; Path=/; HttpOnly");
      response.set_redirect("/session-check?from=login", 302);
    });
    service().on_get("/session-check", [this](const httplib::Request& request, httplib::Response& response) {
      {
        std::lock_guard lock(mutex_);
        cookies_.emplace_back(request.get_param_value("from"), request.get_header_value("Cookie"));
      }
      response.set_content("<!doctype html><title>Session</title><p>checked</p>", "text/html");
    });
  }
  void TearDown() override {
    stop_all();
    testing::remove_folder(home_);
    ShellTest::TearDown();
  }

  // The shell's first tab opens this service path.
  void save_start_path(const std::string& path) {
    std::filesystem::create_directories(data_dir());
    std::ofstream(data_dir() / plan::LAST_URL_FILE) << R"({"url":")" + service().url(path) + R"("})";
  }

  // The real program in a process of its own, on the test's data folder; HOME is a fresh
  // folder so that anything written outside the folders given shows there.
  GPid launch() {
    gchar** env = g_get_environ();
    env = g_environ_setenv(env, "HOME", home_.c_str(), TRUE);
    env = g_environ_unsetenv(env, "XDG_CONFIG_HOME");
    env = g_environ_unsetenv(env, "XDG_DATA_HOME");
    gchar* argv[] = {const_cast<gchar*>(BRANNOWICK_SHELL_PATH), nullptr};
    GPid pid = 0;
    g_autoptr(GError) error = nullptr;
    bool spawned = g_spawn_async(nullptr, argv, env, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid, &error);
    g_strfreev(env);
    EXPECT_TRUE(spawned) << (error ? error->message : "");
    if (spawned) children_.push_back(pid);
    return pid;
  }
  void stop_all() {
    for (GPid child : std::exchange(children_, {})) stop(child);
  }
  static void stop(GPid child) {
    kill(child, SIGTERM);
    waitpid(child, nullptr, 0);
    g_spawn_close_pid(child);
  }

  std::vector<std::pair<std::string, std::string>> cookies() {
    std::lock_guard lock(mutex_);
    return cookies_;
  }
  std::size_t checks_from(const std::string& from) {
    return std::ranges::count_if(cookies(), [&](const auto& seen) { return seen.first == from; });
  }

  std::filesystem::path home_;

 private:
  std::vector<GPid> children_;
  std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> cookies_;
};

TEST_F(WebsiteData, TheSessionCookieOfOneRunIsSentInTheNextEvenAfterTwoShellsSharedTheFolder) {
  // Two shells started at once on one folder: one shell per data folder, so the second hands
  // its request to the first and ends; one signs in.
  save_start_path("/login");
  const auto data_mode_before = std::filesystem::status(data_dir()).permissions();
  launch();
  launch();
  ASSERT_TRUE(pump_until([&] { return checks_from("login") == 1; })) << "the shell signed in";
  for (const auto& [from, cookie] : cookies()) EXPECT_EQ(cookie, "session=" + service().session_token());
  stop_all();
  EXPECT_EQ(checks_from("login"), 1u) << "a second shell ran on the same folder";
  EXPECT_TRUE(std::filesystem::is_regular_file(data_dir() / "cookies.sqlite"));
  // The engine writes its files readable by all; the cache folder, made by the shell, keeps
  // them to the user. The data folder was there before (made by the test, readable by all) and
  // keeps the mode its owner gave it.
  const auto cache = std::filesystem::path(std::getenv("XDG_CACHE_HOME")) / "example.brannowick.desktop";
  EXPECT_EQ(std::filesystem::status(cache).permissions(), std::filesystem::perms::owner_all) << cache;
  EXPECT_EQ(std::filesystem::status(data_dir()).permissions(), data_mode_before) << data_dir();

  // The next run, in this process, is still signed in.
  save_start_path("/session-check?from=restart");
  start();
  ASSERT_TRUE(wait_for_page(handle(), "tab-1", "/session-check?from=restart"));
  ASSERT_EQ(checks_from("restart"), 1u);
  EXPECT_EQ(cookies().back().second, "session=" + service().session_token());

  // Nothing went to the user's real folders under the program's name or identifier.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home_)) {
    const std::string path = entry.path().string();
    EXPECT_EQ(path.find("brannowick"), std::string::npos) << path;
  }
}

}  // namespace
}  // namespace shell
