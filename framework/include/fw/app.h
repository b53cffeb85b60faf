// The application: GTK main loop as the UI thread, typed state, windows and webviews by label,
// run and window events, and posting work onto the UI thread from any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include <nlohmann/json.hpp>

namespace fw {

struct WebsiteDataCheck;  // fw/website_data.h


class Window;
class Webview;
class AppHandle;
namespace detail {
struct AppCore;
std::shared_ptr<void> find_state(const AppCore&, std::type_index);
bool manage_state(AppCore&, std::type_index, std::shared_ptr<void>);
}  // namespace detail

// Events of the application's run.
struct RunEvent {
  enum class Kind { ExitRequested, Exit };
  Kind kind;
  std::optional<int> exit_code;  // ExitRequested: the code asked for, none after the last window closed

  // Keeps the program running. Only an exit request without an exit code can be prevented.
  void prevent_exit() {
    if (kind == Kind::ExitRequested && !exit_code) prevented = true;
  }
  bool prevented = false;
};

// Events of one window, delivered on the UI thread.
struct WindowEvent {
  enum class Kind { CloseRequested, Focused, Unfocused, Resized, ScaleFactorChanged, Destroyed };
  Kind kind;

  // For CloseRequested: keep the window open.
  void prevent_close() { prevented = true; }
  bool prevented = false;
};

// One call of a page command, handed to the command handler once the permission check admitted it.
class CommandCall {
 public:
  virtual ~CommandCall() = default;
  virtual const std::string& name() const = 0;
  virtual const nlohmann::json& args() const = 0;
  virtual const std::string& webview_label() const = 0;
  virtual const std::string& window_label() const = 0;
  virtual const AppHandle& app() const = 0;
  virtual void resolve(nlohmann::json value) = 0;
  virtual void reject(std::string message) = 0;
};

using SetupFn = std::function<std::expected<void, std::string>(const AppHandle&)>;
using CommandFn = std::function<bool(CommandCall&)>;  // true: handled
using MenuEventFn = std::function<void(const AppHandle&, std::string_view id)>;
using WindowEventFn = std::function<void(Window&, WindowEvent&)>;
using RunEventFn = std::function<void(const AppHandle&, RunEvent&)>;
using PluginInit = std::function<std::expected<void, std::string>(const AppHandle&)>;

// A copyable handle to the application, usable from any thread. Operations marked
// "UI thread" must be called there.
class AppHandle {
 public:
  AppHandle() = default;
  explicit AppHandle(std::shared_ptr<detail::AppCore> core) : core_(std::move(core)) {}

  // Runs `job` on the UI thread: at once when called there, queued otherwise.
  // False when the event loop has ended (the job is destroyed unrun).
  bool run_on_main_thread(std::function<void()> job) const;
  bool on_ui_thread() const;

  // The state registered with the builder for type T; null when none was.
  template <class T>
  T* try_state() const {
    return static_cast<T*>(detail::find_state(*core_, std::type_index(typeid(T))).get());
  }
  template <class T>
  T& state() const {
    T* found = try_state<T>();
    if (!found) std::abort();  // a lookup of unregistered state is a programming error
    return *found;
  }
  // Registers state of type T once the application runs; false (and `state` dropped) when
  // state of that type is registered already.
  template <class T>
  bool manage(std::shared_ptr<T> state) const {
    return detail::manage_state(*core_, std::type_index(typeid(T)), std::move(state));
  }

  // Asks the application to end with `code`; such a request cannot be prevented.
  void exit(int code) const;

  // UI thread: windows and webviews in the order they were created.
  std::vector<std::shared_ptr<Window>> windows() const;
  std::shared_ptr<Window> window(std::string_view label) const;
  std::vector<std::shared_ptr<Webview>> webviews() const;
  std::shared_ptr<Webview> webview(std::string_view label) const;

  void emit_menu_event(std::string_view id) const;

  detail::AppCore& core() const { return *core_; }
  explicit operator bool() const { return core_ != nullptr; }

 private:
  std::shared_ptr<detail::AppCore> core_;
};

class App {
 public:
  explicit App(std::shared_ptr<detail::AppCore> core) : core_(std::move(core)) {}
  AppHandle handle() const { return AppHandle(core_); }

  // Runs the set-up step, then the event loop until the application exits; gives the exit code.
  // Emits RunEvent::Exit as the loop ends.
  int run_until_exit(RunEventFn on_run_event);
  // For tests that drive the main loop themselves: runs the set-up step only.
  std::expected<void, std::string> run_setup(RunEventFn on_run_event);

  // The same, then ends the process with that code.
  [[noreturn]] void run(RunEventFn on_run_event);

 private:
  std::shared_ptr<detail::AppCore> core_;
};

class Builder {
 public:
  Builder();
  ~Builder();
  Builder(Builder&&) noexcept;
  Builder& operator=(Builder&&) noexcept;

  // Plug-ins are initialised in registration order when the application is built.
  Builder& plugin(std::string name, PluginInit init);
  template <class T>
  Builder& manage(std::shared_ptr<T> state) {
    return manage_erased(std::type_index(typeid(T)), std::move(state));
  }
  Builder& on_command(CommandFn handler);
  Builder& on_menu_event(MenuEventFn handler);
  Builder& on_window_event(WindowEventFn handler);
  Builder& setup(SetupFn step);
  // Keeps the pages' website data on disk: cookies in an SQLite file, local storage, IndexedDB
  // and the rest under `data`, the engine's caches under `cache`. Without it the web context
  // keeps all of that in memory and writes nothing. The build checks the folders first
  // (check_website_data_folders), hands the outcome to `checked`, and keeps the data in memory
  // when they cannot be used.
  Builder& website_data(std::filesystem::path data, std::filesystem::path cache,
                        std::function<void(const WebsiteDataCheck&)> checked = nullptr);

  // Initialises GTK and the plug-ins. An error describes what failed.
  std::expected<App, std::string> build();

  // For the framework's own modules that register hooks before the build.
  detail::AppCore& core() { return *core_; }

 private:
  Builder& manage_erased(std::type_index type, std::shared_ptr<void> state);
  std::shared_ptr<detail::AppCore> core_;
};

}  // namespace fw
