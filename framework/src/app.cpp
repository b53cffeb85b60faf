#include "fw/app.h"

#include <fontconfig/fontconfig.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "app_core.h"
#include "fw/open_dialogs.h"
#include "fw/startup_trace.h"
#include "fw/web_process_memory.h"
#include "fw/website_data.h"
#include "plan/web_process_memory.h"
#include "rendering.h"

namespace fw {
namespace detail {

std::shared_ptr<void> find_state(const AppCore& core, std::type_index type) {
  std::lock_guard lock(core.states_mutex);
  auto found = core.states.find(type);
  return found == core.states.end() ? nullptr : found->second;
}

bool manage_state(AppCore& core, std::type_index type, std::shared_ptr<void> state) {
  std::lock_guard lock(core.states_mutex);
  return core.states.emplace(type, std::move(state)).second;  // registered once: the first stays
}

void AppCore::request_exit(std::optional<int> code) {
  RunEvent event{RunEvent::Kind::ExitRequested, code};
  if (on_run_event) on_run_event(handle(), event);
  if (event.prevented) return;
  exit_code = code.value_or(0);
  quit_requested = true;
  if (loop) g_main_loop_quit(loop);
  // A dialog run in a loop of its own (the engine's print dialog) would keep this loop from
  // seeing the quit until someone answered it.
  dismiss_open_dialogs();
}

void AppCore::emit_window_event(Window& window, WindowEvent& event) {
  if (on_window_event) on_window_event(window, event);
}

void AppCore::register_window(std::shared_ptr<Window> window) {
  windows.push_back(std::move(window));
}

void AppCore::forget_window(const Window& window) {
  std::erase_if(windows, [&](const auto& w) { return w.get() == &window; });
  if (windows.empty()) request_exit(std::nullopt);
}

// The engine puts a view made with `related-view` into the process of the view it names, and
// when that view has lost its process, launches a new one for it first. So every webview of a
// group names the same view: one that no window shows and that never loads anything, kept as
// long as the application. Naming the group's first webview instead would split the group
// after a crash once that webview had closed.
WebKitWebView* AppCore::process_group_view(const std::string& group) {
  auto found = process_groups.find(group);
  if (found != process_groups.end()) return found->second.get();
  startup_trace::Step step("group-view");
  GtkWidget* widget = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, nullptr));
  apply_rendering_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(widget)));
  PendingView view(WEBKIT_WEB_VIEW(g_object_ref_sink(widget)));
  WebKitWebView* native = view.get();
  process_groups.emplace(group, std::move(view));
  return native;
}

}  // namespace detail

namespace {

constexpr double kMemoryPollSeconds = 0.5;
constexpr double kConservativeShare = 0.8;
constexpr double kStrictShare = 0.9;

// A test's own limit for web processes, in MiB; 0 while none is set.
std::atomic<std::uint64_t> test_memory_limit_mib{0};

struct PostedJob {
  std::function<void()> job;
};

gboolean run_posted_job(gpointer data) {
  static_cast<PostedJob*>(data)->job();
  return G_SOURCE_REMOVE;
}

void free_posted_job(gpointer data) {
  std::unique_ptr<PostedJob> owned(static_cast<PostedJob*>(data));
}

// The limit for each web process, from the machine's memory unless a test set its own.
std::uint64_t web_process_memory_limit_mib() {
  if (const std::uint64_t set = test_memory_limit_mib.load()) return set;
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGESIZE);
  const std::uint64_t physical_mib =
      pages > 0 && page_size > 0 ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size) >> 20 : 0;
  return plan::web_process_memory_limit_mib(physical_mib);
}

// A plain context would keep cookies in memory only and still write its other data under the
// program's name in the user's real folders: the context gets a data manager of its own, with
// the folders it was given or none at all.
// The engine otherwise lets a web process grow until the machine runs out: a page that
// allocates without end would take the whole machine with it. Past the limit the engine ends
// the process, and the views it served show that their page has crashed. The engine looks at
// the process's memory each poll interval; a short one ends a fast runaway before it has
// gone far past the limit.
WebKitMemoryPressureSettings* new_memory_pressure_settings() {
  WebKitMemoryPressureSettings* settings = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(settings, static_cast<guint>(web_process_memory_limit_mib()));
  // The engine's own thresholds for freeing memory (a third and a half of the limit) would have
  // it collect and purge at every poll from well below the limit on, slowing ordinary large
  // pages; it starts at most of the limit instead, and ends the process at the limit.
  // Each must stay below the next, so the highest is set first.
  webkit_memory_pressure_settings_set_strict_threshold(settings, kStrictShare);
  webkit_memory_pressure_settings_set_conservative_threshold(settings, kConservativeShare);
  webkit_memory_pressure_settings_set_kill_threshold(settings, 1.0);
  webkit_memory_pressure_settings_set_poll_interval(settings, kMemoryPollSeconds);
  return settings;
}

WebKitWebContext* context_with_data_manager(WebKitWebsiteDataManager* manager) {
  WebKitMemoryPressureSettings* memory = new_memory_pressure_settings();
  auto* context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager,
                                                  "memory-pressure-settings", memory, nullptr));
  webkit_memory_pressure_settings_free(memory);
  return context;
}

WebKitWebContext* new_web_context(const std::optional<detail::AppCore::WebsiteDataFolders>& folders) {
  if (!folders) {
    g_autoptr(WebKitWebsiteDataManager) memory_only = webkit_website_data_manager_new_ephemeral();
    return context_with_data_manager(memory_only);
  }
  // Cookies and local storage hold credentials, and the engine writes its files readable by
  // all: folders made here are the user's alone; one that was there keeps the mode its owner
  // chose. One that is not a folder of the user's (a link, another user's) is not used at all.
  startup_trace::Step data_step("website-data");
  const WebsiteDataCheck check = check_website_data_folders(folders->data, folders->cache);
  if (folders->checked) folders->checked(check);
  if (!check.keep_on_disk) return new_web_context(std::nullopt);
  g_autoptr(WebKitWebsiteDataManager) manager = WEBKIT_WEBSITE_DATA_MANAGER(
      g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", folders->data.c_str(),
                   "base-cache-directory", folders->cache.c_str(), nullptr));
  WebKitWebContext* context = [&] {
    startup_trace::Step step("context");
    return context_with_data_manager(manager);
  }();
  startup_trace::Step cookie_step("cookie-store");
  const std::filesystem::path cookies = folders->data / kCookieStoreFile;
  webkit_cookie_manager_set_persistent_storage(webkit_web_context_get_cookie_manager(context), cookies.c_str(),
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  return context;
}

}  // namespace

namespace testing {
void set_web_process_memory_limit_mib(std::uint64_t mib) { test_memory_limit_mib.store(mib); }
}  // namespace testing

bool AppHandle::on_ui_thread() const { return core_ && core_->on_ui_thread(); }

bool AppHandle::run_on_main_thread(std::function<void()> job) const {
  if (!core_) return false;
  {
    std::lock_guard lock(core_->loop_mutex);
    if (core_->loop_ended) return false;
    if (!core_->on_ui_thread()) {
      auto posted = std::make_unique<PostedJob>(PostedJob{std::move(job)});
      g_idle_add_full(G_PRIORITY_DEFAULT, run_posted_job, posted.release(), free_posted_job);
      return true;
    }
  }
  job();
  return true;
}

void AppHandle::exit(int code) const {
  auto core = core_;
  run_on_main_thread([core, code] { core->request_exit(code); });
}

std::vector<std::shared_ptr<Window>> AppHandle::windows() const { return core_->windows; }

std::shared_ptr<Window> AppHandle::window(std::string_view label) const {
  for (const auto& w : core_->windows) {
    if (w->label() == label) return w;
  }
  return nullptr;
}

std::vector<std::shared_ptr<Webview>> AppHandle::webviews() const {
  std::vector<std::shared_ptr<Webview>> all;
  for (const auto& w : core_->windows) {
    all.insert(all.end(), w->webviews().begin(), w->webviews().end());
  }
  return all;
}

std::shared_ptr<Webview> AppHandle::webview(std::string_view label) const {
  for (const auto& w : core_->windows) {
    for (const auto& v : w->webviews()) {
      if (v->label() == label) return v;
    }
  }
  return nullptr;
}

void AppHandle::emit_menu_event(std::string_view id) const {
  if (core_->on_menu_event) core_->on_menu_event(*this, id);
}

std::expected<void, std::string> App::run_setup(RunEventFn on_run_event) {
  core_->on_run_event = std::move(on_run_event);
  if (core_->setup) return core_->setup(handle());
  return {};
}

int App::run_until_exit(RunEventFn on_run_event) {
  core_->on_run_event = std::move(on_run_event);
  if (core_->setup) {
    auto done = [&] {
      startup_trace::Step step("setup");
      return core_->setup(handle());
    }();
    if (!done) {
      std::fprintf(stderr, "error while running the application: set-up failed: %s\n", done.error().c_str());
      return 1;
    }
  }
  if (!core_->quit_requested) {
    core_->loop = g_main_loop_new(nullptr, FALSE);
    startup_trace::mark("loop");
    g_main_loop_run(core_->loop);
    g_main_loop_unref(core_->loop);
    core_->loop = nullptr;
  }
  {
    std::lock_guard lock(core_->loop_mutex);
    core_->loop_ended = true;
  }
  RunEvent exit_event{RunEvent::Kind::Exit, std::nullopt};
  if (core_->on_run_event) core_->on_run_event(handle(), exit_event);
  return core_->exit_code;
}

void App::run(RunEventFn on_run_event) {
  int code = run_until_exit(std::move(on_run_event));
  std::fflush(stdout);
  std::fflush(stderr);
  // Background tasks may still be sleeping on runtime threads: end without unwinding them.
  _exit(code);
}

Builder::Builder() : core_(std::make_shared<detail::AppCore>()) {}
Builder::~Builder() = default;
Builder::Builder(Builder&&) noexcept = default;
Builder& Builder::operator=(Builder&&) noexcept = default;

Builder& Builder::plugin(std::string name, PluginInit init) {
  core_->plugins.emplace_back(std::move(name), std::move(init));
  return *this;
}
Builder& Builder::manage_erased(std::type_index type, std::shared_ptr<void> state) {
  detail::manage_state(*core_, type, std::move(state));
  return *this;
}
Builder& Builder::on_command(CommandFn handler) {
  core_->on_command = std::move(handler);
  return *this;
}
Builder& Builder::on_menu_event(MenuEventFn handler) {
  core_->on_menu_event = std::move(handler);
  return *this;
}
Builder& Builder::on_window_event(WindowEventFn handler) {
  core_->on_window_event = std::move(handler);
  return *this;
}
Builder& Builder::setup(SetupFn step) {
  core_->setup = std::move(step);
  return *this;
}
Builder& Builder::website_data(std::filesystem::path data, std::filesystem::path cache,
                               std::function<void(const WebsiteDataCheck&)> checked) {
  core_->website_data = detail::AppCore::WebsiteDataFolders{std::move(data), std::move(cache), std::move(checked)};
  return *this;
}

std::expected<App, std::string> Builder::build() {
  detail::prepare_rendering_environment();
  // The first text the UI lays out (the menu bar, measured for the window's size) waits for the
  // font configuration to load: about 10 ms on the road to the first page. It loads once per
  // process and safely from any thread, so it loads while the toolkit opens the display.
  std::thread([] { FcInit(); }).detach();
  {
    startup_trace::Step step("gtk-init");
    if (!gtk_init_check(nullptr, nullptr)) {
      return std::unexpected("cannot open the display");
    }
  }
  core_->ui_thread = std::this_thread::get_id();
  {
    startup_trace::Step step("web-context");
    core_->web_context = new_web_context(core_->website_data);
    startup_trace::Step hooks("context-hooks");
    for (auto& hook : core_->web_context_hooks) hook(core_->web_context);
  }
  if (startup_trace::enabled()) {
    // The engine is about to launch a web process: where each one starts in the trace.
    g_signal_connect(core_->web_context, "initialize-web-extensions",
                     G_CALLBACK(+[](WebKitWebContext*, gpointer) { startup_trace::mark("web-process-launch"); }), nullptr);
  }
  startup_trace::Step plugins("plugins");
  AppHandle handle(core_);
  for (auto& [name, init] : core_->plugins) {
    if (auto ok = init(handle); !ok) {
      return std::unexpected("plug-in " + name + " failed to initialise: " + ok.error());
    }
  }
  return App(core_);
}

}  // namespace fw
