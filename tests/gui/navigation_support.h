// What the navigation, leave, closing and clipboard tests share: a system browser of the
// test's own, a recorder that answers dialogs, real mouse clicks and small waits.
#pragma once

#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fw/dialog.h"
#include "fw/window.h"
#include "shell_harness.h"

namespace shell::testing {

// A live child process of this test, as /proc lists it: the engine's processes are among them.
struct ChildProcess {
  pid_t pid = 0;
  std::string command;  // the kernel's short name, e.g. "WebKitWebProces"
};

// This test's children that have not ended (ended ones not yet reaped are left out).
inline std::vector<ChildProcess> live_children() {
  std::vector<ChildProcess> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.empty() || !std::ranges::all_of(name, [](char c) { return c >= '0' && c <= '9'; })) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    if (!std::getline(in, stat)) continue;
    // pid (comm) state ppid ...: the command name may hold spaces and parentheses.
    const auto open = stat.find('(');
    const auto close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    char state = 0;
    pid_t parent = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) != 2 || parent != ::getpid()) continue;
    if (state == 'Z') continue;
    found.push_back({std::stoi(name), stat.substr(open + 1, close - open - 1)});
  }
  return found;
}

// The desktop's default handler for http, https and mailto, registered the way a desktop does
// it (a desktop entry chosen by a mimeapps list); it appends each address it gets to a file.
// Construct it before GTK starts: GIO reads the lists once.
class SystemBrowser {
 public:
  SystemBrowser() {
    root_ = std::filesystem::temp_directory_path() / ("brannowick-browser-" + std::to_string(::getpid()));
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_ / "data" / "applications");
    std::filesystem::create_directories(root_ / "config");
    log_ = root_ / "opened.txt";
    const auto handler = root_ / "handler.sh";
    environment_ = root_ / "environment.txt";
    write(handler, "#!/bin/sh\nenv > '" + environment_.string() + "'\nprintf '%s\\n' \"$1\" >> '" + log_.string() + "'\n");
    std::filesystem::permissions(handler, std::filesystem::perms::owner_all);
    write(root_ / "data" / "applications" / "test-browser.desktop",
          "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" + handler.string() +
              " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;\nNoDisplay=true\n");
    write(root_ / "config" / "mimeapps.list",
          "[Default Applications]\nx-scheme-handler/http=test-browser.desktop\n"
          "x-scheme-handler/https=test-browser.desktop\nx-scheme-handler/mailto=test-browser.desktop\n");
    setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
  }
  ~SystemBrowser() { remove_folder(root_); }

  // The addresses handed over so far.
  std::vector<std::string> opened() const {
    std::vector<std::string> lines;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  bool wait_for(const std::string& address, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
    return pump_until([&] { return std::ranges::count(opened(), address) > 0; }, timeout);
  }
  // Waits until every start of the handler made so far has ended: opened() then holds each
  // address the shell handed over before this call.
  bool wait_until_written(std::chrono::milliseconds timeout = kEventBound) const {
    const std::string handler = (root_ / "handler.sh").string();
    return pump_until(
        [&] {
          return std::ranges::none_of(live_children(), [&](const ChildProcess& child) {
            std::ifstream in("/proc/" + std::to_string(child.pid) + "/cmdline");
            const std::string command_line{std::istreambuf_iterator<char>(in), {}};
            return command_line.find(handler) != std::string::npos;
          });
        },
        timeout);
  }
  // The environment of the last start, one "NAME=value" a line.
  std::vector<std::string> environment() const {
    std::vector<std::string> lines;
    std::ifstream in(environment_);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

 private:
  static void write(const std::filesystem::path& path, const std::string& text) { std::ofstream(path) << text; }
  std::filesystem::path root_;
  std::filesystem::path log_;
  std::filesystem::path environment_;
};

// Stands in for the native message dialogs: records each request and keeps its answer
// callback, so a test answers when it wants to, as a person would.
class DialogRecorder {
 public:
  DialogRecorder() {
    fw::set_dialog_presenter([this](const fw::DialogRequest& request, fw::DialogAnswer answer) {
      requests_.push_back(request);
      answers_.push_back(std::move(answer));
    });
  }
  ~DialogRecorder() { fw::set_dialog_presenter({}); }

  const std::vector<fw::DialogRequest>& requests() const { return requests_; }
  std::size_t open_count() const { return answers_.size() - answered_; }
  // Answers the oldest open dialog: true for the OK button (Leave), false for cancel (Stay).
  void answer(bool ok) {
    auto done = std::move(answers_.at(answered_++));
    if (done) done(ok);
  }

 private:
  std::vector<fw::DialogRequest> requests_;
  std::vector<fw::DialogAnswer> answers_;
  std::size_t answered_ = 0;
};

// Runs a script in the page and waits for its JSON answer.
inline std::optional<std::string> evaluate(const std::shared_ptr<fw::Webview>& view, const std::string& script) {
  auto answer = std::make_shared<std::optional<std::string>>();
  auto done = std::make_shared<bool>(false);
  view->evaluate_script(script, [answer, done](std::expected<std::string, std::string> result) {
    if (result) *answer = *result;
    *done = true;
  });
  pump_until([&] { return *done; });
  return *answer;
}

// The sentinel after which "nothing more came of it" is checked for a view: two round trips
// through its web process with the UI thread's work in between. The engine keeps the order of
// one page's messages, so whatever the page set off before (a navigation, a window, a
// hand-off) reached the shell's handlers before the first answer, and what the shell decided
// there has been acted on before the second.
inline bool settle(const std::shared_ptr<fw::Webview>& view) {
  return evaluate(view, "true") == "true" && run_ui_work_handed_over() && evaluate(view, "true") == "true";
}

// Waits until the webview shows a finished page whose address ends with `suffix`.
inline bool wait_for_page(const fw::AppHandle& app, const std::string& label, const std::string& suffix,
                          std::chrono::milliseconds timeout = kEventBound) {
  return pump_until(
      [&] {
        auto view = app.webview(label);
        return view && view->native() && view->url().ends_with(suffix) &&
               !webkit_web_view_is_loading(view->native()) && evaluate(view, "document.readyState") == "\"complete\"";
      },
      timeout);
}

// A real primary click (press and release from the pointer) at the middle of the element that
// `selector` finds, so that the page sees a user's gesture.
inline bool click_element(const std::shared_ptr<fw::Webview>& view, const std::string& selector) {
  // The engine sends the press and the release to the page one after the other, each once the
  // page has taken the one before. A script the test runs in the page between the two (to
  // see what the click did) takes the page's user activation with it, and what the click asks
  // for then fails as if no one had clicked. So the page tells, through a message handler of
  // the test's own, when it has seen the release, and only then does this return. A press on
  // a frame goes to the frame's document, which the page does not see: there, nothing to wait for.
  static int clicks = 0;
  const std::string token = "click-" + std::to_string(::getpid()) + "-" + std::to_string(++clicks);
  static constexpr const char* kHandler = "testClickSeen";
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view->native());
  webkit_user_content_manager_register_script_message_handler(content, kHandler);  // false once it is there
  bool seen = false;
  struct Seen {
    std::string token;
    bool* seen;
  } expected{token, &seen};
  const gulong watch = g_signal_connect(
      content, (std::string("script-message-received::") + kHandler).c_str(),
      G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
        auto* expected = static_cast<Seen*>(data);
        JSCValue* value = webkit_javascript_result_get_js_value(result);
        if (!value || !jsc_value_is_string(value)) return;
        g_autofree char* text = jsc_value_to_string(value);
        if (text && expected->token == text) *expected->seen = true;
      }),
      &expected);
  struct Unwatch {
    WebKitUserContentManager* content;
    gulong id;
    ~Unwatch() { g_signal_handler_disconnect(content, id); }
  } unwatch{content, watch};

  auto where = evaluate(view, "(() => { const e = document.querySelector(" + nlohmann::json(selector).dump() +
                                  "); const r = e.getBoundingClientRect();"
                                  " const framed = e instanceof HTMLIFrameElement;"
                                  " if (!framed) addEventListener('pointerup', () =>"
                                  " webkit.messageHandlers." + std::string(kHandler) + ".postMessage(" +
                                  nlohmann::json(token).dump() + "), {capture: true, once: true});"
                                  " return [r.left + r.width / 2, r.top + r.height / 2, framed]; })()");
  if (!where) return false;
  auto point = nlohmann::json::parse(*where, nullptr, false);
  if (!point.is_array() || point.size() != 3 || !point[2].is_boolean()) return false;
  const bool framed = point[2].get<bool>();
  GtkWidget* widget = GTK_WIDGET(view->native());
  GdkWindow* window = gtk_widget_get_window(widget);
  if (!window) return false;
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(window)));
  for (GdkEventType type : {GDK_MOTION_NOTIFY, GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
    GdkEvent* event = gdk_event_new(type);
    double x = point[0].get<double>(), y = point[1].get<double>();
    if (type == GDK_MOTION_NOTIFY) {
      event->motion.window = GDK_WINDOW(g_object_ref(window));
      event->motion.send_event = TRUE;
      event->motion.time = GDK_CURRENT_TIME;
      event->motion.x = x;
      event->motion.y = y;
    } else {
      event->button.window = GDK_WINDOW(g_object_ref(window));
      event->button.send_event = TRUE;
      event->button.time = GDK_CURRENT_TIME;
      event->button.x = x;
      event->button.y = y;
      event->button.button = 1;
      if (type == GDK_BUTTON_RELEASE) event->button.state = GDK_BUTTON1_MASK;
    }
    gdk_event_set_device(event, pointer);
    gtk_widget_event(widget, event);
    gdk_event_free(event);
    pump_for(std::chrono::milliseconds(30));
  }
  return framed || pump_until([&] { return seen; });
}

// A shell with the test's own system browser.
class NavigationTest : public ShellTest {
 protected:
  SystemBrowser browser_;
  DialogRecorder dialogs_;
};

// The page of a frame that one element (#area) fills: a click anywhere in the frame runs
// `on_click`, the frame's own script, with the user's gesture.
inline std::string clickable_frame(const std::string& on_click) {
  return "<!doctype html><body style='margin:0'><div id=area style='width:100vw;height:100vh'>area</div><script>"
         "document.getElementById('area').onclick = () => {" +
         on_click + "};</script>";
}

// A page of the stand-in service: `html` served at `path`, with any extra headers.
inline void serve_page(standin::Service& service, const std::string& path, std::string html,
                       std::vector<std::pair<std::string, std::string>> headers = {}) {
  service.on_get(path, [html = std::move(html), headers = std::move(headers)](const httplib::Request&,
                                                                               httplib::Response& response) {
    for (const auto& [name, value] : headers) response.set_header(name, value);
    response.set_content(html, "text/html");
  });
}

}  // namespace shell::testing
