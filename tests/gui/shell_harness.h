// Runs the whole shell in the test process against the stand-in service.
#pragma once

#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "fw/app.h"
#include "fw/window.h"
#include "app/app.h"
#include "event_bound.h"
#include "standin_fixture.h"

namespace shell::testing {

// Iterates the main loop until `done` holds or `timeout` passes; gives the last value of `done`.
// The bound only ends a wait whose event never comes, so it is generous: on a loaded machine
// a web process can take many seconds to answer, and a bound that it passes is a false failure.
inline bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = kEventBound) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(2000);
  }
  return true;
}

inline void pump_for(std::chrono::milliseconds duration) {
  pump_until([] { return false; }, duration);
}

// Runs, on the UI thread, everything handed to it before this call (GLib runs sources of one
// priority in the order they were added): the sentinel after which "nothing happened" on the UI
// thread can be checked.
inline bool run_ui_work_handed_over(std::chrono::milliseconds timeout = kEventBound) {
  auto ran = std::make_shared<bool>(false);
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) {
        **static_cast<std::shared_ptr<bool>*>(data) = true;
        return G_SOURCE_REMOVE;
      },
      new std::shared_ptr<bool>(ran), [](gpointer data) { delete static_cast<std::shared_ptr<bool>*>(data); });
  return pump_until([&] { return *ran; }, timeout);
}

// Runs a script in a webview's main frame and waits for its JSON result.
inline std::optional<std::string> evaluate(fw::Webview& view, const std::string& script,
                                           std::chrono::milliseconds timeout = kEventBound) {
  auto answer = std::make_shared<std::optional<std::expected<std::string, std::string>>>();
  view.evaluate_script(script, [answer](std::expected<std::string, std::string> result) { *answer = std::move(result); });
  if (!pump_until([&] { return answer->has_value(); }, timeout) || !**answer) return std::nullopt;
  return ***answer;
}

// Runs `body` as an async function in a webview's main frame and waits for its JSON result;
// a thrown error gives "error: " and its message.
inline std::string evaluate_async(WebKitWebView* view, const std::string& body,
                                  std::chrono::milliseconds timeout = kEventBound) {
  auto answer = std::make_shared<std::optional<std::string>>();
  auto* slot = new std::shared_ptr<std::optional<std::string>>(answer);
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::shared_ptr<std::optional<std::string>>> out(
            static_cast<std::shared_ptr<std::optional<std::string>>*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (!value) {
          **out = std::string("error: ") + (error ? error->message : "?");
          if (error) g_error_free(error);
          return;
        }
        char* text = jsc_value_to_json(value, 0);
        **out = text ? text : "undefined";
        g_free(text);
        g_object_unref(value);
      },
      slot);
  if (!pump_until([&] { return answer->has_value(); }, timeout)) return "error: timed out";
  return **answer;
}

inline std::vector<std::string> read_lines(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Removes a folder that the engine's own processes may still be writing into as the test ends
// (website data, caches): tries again for a moment rather than fail the test over it.
inline void remove_folder(const std::filesystem::path& folder) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  std::error_code error;
  while (std::filesystem::remove_all(folder, error), error && std::chrono::steady_clock::now() < deadline) {
    g_usleep(20000);
  }
}

inline constexpr std::string_view kTestFolderPrefix = "brannowick-test-";

// The engine's network process can write its cache into a test's folders after the test has
// removed them and ended. Each test removes the folders of tests whose process is gone, so a
// run leaves behind at most those of its last tests.
inline void remove_folders_of_ended_tests() {
  std::error_code error;
  std::vector<std::filesystem::path> ended;
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::temp_directory_path(), error)) {
    const std::string name = entry.path().filename();
    if (!name.starts_with(kTestFolderPrefix)) continue;
    std::string_view id = std::string_view(name).substr(kTestFolderPrefix.size());
    if (id.ends_with("-cache")) id.remove_suffix(std::string_view("-cache").size());
    if (id.empty() || id.size() > 9 || !std::ranges::all_of(id, [](char c) { return c >= '0' && c <= '9'; })) continue;
    const pid_t owner = static_cast<pid_t>(std::stol(std::string(id)));
    if (owner == ::getpid() || ::kill(owner, 0) == 0 || errno != ESRCH) continue;
    ended.push_back(entry.path());
  }
  for (const auto& folder : ended) std::filesystem::remove_all(folder, error);
}

// A shell pointed at a fresh stand-in service, with its own data folder.
class ShellTest : public standin::StandinTest {
 protected:
  void SetUp() override {
    StandinTest::SetUp();
    remove_folders_of_ended_tests();
    data_dir_ = std::filesystem::temp_directory_path() /
                (std::string(kTestFolderPrefix) + std::to_string(::getpid()));
    std::filesystem::remove_all(data_dir_);
    setenv("BRANNOWICK_DESKTOP_URL", service().base_url().c_str(), 1);
    setenv("BRANNOWICK_DESKTOP_USER_DATA", data_dir_.c_str(), 1);
    // An http feed fails every update pass at once, so no test reaches the real update host.
    setenv("BRANNOWICK_DESKTOP_UPDATE_FEED", service().url("/latest.json").c_str(), 1);
    // The engine's caches go under the per-user cache folder: keep them out of the real one.
    cache_home_ = data_dir_.string() + "-cache";
    std::filesystem::remove_all(cache_home_);
    setenv("XDG_CACHE_HOME", cache_home_.c_str(), 1);
  }
  void TearDown() override {
    remove_folder(data_dir_);
    remove_folder(cache_home_);
    StandinTest::TearDown();
  }

  // Builds the shell and runs its set-up step; `args` after the program's name.
  fw::App& start(std::vector<std::string> args = {}) {
    args.insert(args.begin(), "brannowick-desktop");
    app_.emplace(build_shell(args));
    auto ready = app_->run_setup([this](const fw::AppHandle& app, fw::RunEvent& event) {
      handle_run_event(app, event);
      if (event.kind == fw::RunEvent::Kind::ExitRequested) exit_requests_.push_back({event.exit_code, event.prevented});
    });
    EXPECT_TRUE(ready) << (ready ? "" : ready.error());
    return *app_;
  }
  fw::AppHandle handle() { return app_->handle(); }

  // `path` on the stand-in service named "localhost": another origin, and another host, that
  // really answers.
  std::string on_other_host(const std::string& path) {
    std::string address = service().url(path);
    address.replace(address.find("127.0.0.1"), 9, "localhost");
    return address;
  }

  // The exit requests the shell's run-event handler saw, in order.
  struct ExitRequest {
    std::optional<int> code;
    bool prevented = false;
  };
  const std::vector<ExitRequest>& exit_requests() const { return exit_requests_; }
  const std::filesystem::path& data_dir() const { return data_dir_; }

 private:
  std::filesystem::path data_dir_;
  std::filesystem::path cache_home_;
  std::optional<fw::App> app_;
  std::vector<ExitRequest> exit_requests_;
};

}  // namespace shell::testing
