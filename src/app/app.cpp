#include "app/app.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <string_view>
#include <utility>

#include "agenda/agenda_dump.h"
#include "agenda/session.h"
#include "app/exit_signals.h"
#include "app/single_instance.h"
#include "app/startup_watch.h"
#include "bridge/bridge_files.h"
#include "bridge/bridge_lifecycle.h"
#include "config/config.h"
#include "config/folders.h"
#include "config/own_files.h"
#include "context/hand_over.h"
#include "context/page_table.h"
#include "fw/notify.h"
#include "fw/runtime.h"
#include "fw/startup_trace.h"
#include "menus/app_menu.h"
#include "menus/menu_commands.h"
#include "menus/start_at_login.h"
#include "platform/platform.h"
#include "state/shell.h"
#include "tabs/header_sync.h"
#include "tabs/leave_check.h"
#include "tabs/tabs.h"
#include "tray/tray_icon.h"
#include "updater/updater.h"

namespace shell {
namespace {

constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

[[noreturn]] void fail_start(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::exit(101);
}

struct ContextJob {
  const ContextBuilder* build;
  std::optional<std::expected<AppContext, std::string>> result;
};

void* build_context_on_thread(void* data) {
  auto* job = static_cast<ContextJob*>(data);
  try {
    job->result = (*job->build)();
  } catch (const std::exception& error) {
    job->result = std::unexpected(std::string(error.what()));
  } catch (...) {
    job->result = std::unexpected(std::string("unknown error"));
  }
  return nullptr;
}

// Builds the context on the thread "app-context" with an 8 MiB stack and waits for it.
AppContext build_context_with_large_stack(const ContextBuilder& build) {
  ContextJob job{&build, std::nullopt};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kContextStackBytes);
  pthread_t thread;
  int error = pthread_create(&thread, &attributes, build_context_on_thread, &job);
  pthread_attr_destroy(&attributes);
  if (error != 0) fail_start(std::string("unable to create thread with 8MiB stack: ") + std::strerror(error));
  pthread_setname_np(thread, "app-context");
  pthread_join(thread, nullptr);
  if (!job.result || !*job.result) {
    std::string why = job.result ? job.result->error() : "the thread ended without a result";
    fail_start("shell: building the generated application context failed during its creation: " + why);
  }
  return std::move(**job.result);
}

// Runs one step of the start-up under its name in the start-up trace and gives its result: the
// trace's step ends when the call has returned, whatever the call gives.
template <class Call>
decltype(auto) traced(std::string_view name, Call&& call) {
  fw::startup_trace::Step step(name);
  return std::forward<Call>(call)();
}

fw::rt::Task<void> dump_agenda_and_exit(fw::AppHandle app) {
  auto acquiring = acquire_session(app);
  std::optional<std::string> session = co_await std::move(acquiring);
  auto dumping = agenda_dump(get_shell_state(app).config.origin, std::move(session));
  app.exit(co_await std::move(dumping));
}

}  // namespace

std::expected<AppContext, std::string> build_embedded_context() {
  return app_context_thread_body(embedded_page_table());
}

namespace {

fw::App build_shell_from(ShellConfig config, AppContext context) {
  fw::Builder builder;
  builder.manage(std::make_shared<Shell>(config));
  builder.on_command(dispatch_command);
  builder.on_menu_event(handle_menu_event);
  builder.on_window_event(handle_tab_window_event);
  builder.setup(setup_shell);

  builder.plugin("notification", fw::notifications_plugin(context.package.name));
  const auto data_folder = shell_data_folder(config, context.config.identifier);
  const auto cache_folder = shell_cache_folder(context.config.identifier);
  auto own_files = std::make_shared<OwnFiles>(data_folder, cache_folder);
  builder.website_data(data_folder, cache_folder, [own_files](const fw::WebsiteDataCheck& check) { own_files->take(check); });
  builder.manage(own_files);
  builder.manage(make_start_at_login(context.config.identifier, context.package.name));
  hand_over_app_context(builder, std::move(context));

  auto app = traced("build", [&] { return builder.build(); });
  if (!app) fail_start("the Brannowick shell failed to start: " + app.error());
  post_pending_notice(app->handle());
  return std::move(*app);
}

}  // namespace

fw::App build_shell(std::span<const std::string> args, const ContextBuilder& build_context) {
  ShellConfig config = read_shell_config(args);
  return build_shell_from(std::move(config), build_context_with_large_stack(build_context));
}

void run(std::span<const std::string> args, const ContextBuilder& build_context) {
  fw::startup_trace::mark("run");
  ShellConfig config = read_shell_config(args);
  if (config.agenda_dump_mode) {
    // The dump serves scripts, cron jobs and remote shells: no display, so no toolkit at all.
    (void)build_context_with_large_stack(build_context);
    int code = run_agenda_dump(config.origin, dump_session(config.session_override));
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(code);  // runtime threads may still be parked; end without unwinding them
  }
  AppContext context = traced("app-context", [&] { return build_context_with_large_stack(build_context); });
  // Before the toolkit and the cookie store: a second shell on this data folder hands its
  // request to the first and ends here.
  const auto data_folder = shell_data_folder(config, context.config.identifier);
  auto [outcome, instance, note] = SingleInstance::claim(context.config.identifier, data_folder, config.start_hidden);
  if (!note.empty()) std::fprintf(stderr, "shell: %s\n", note.c_str());
  // A shell that cannot tell whether it is alone runs, but leaves the Bridge to one that can.
  if (outcome == SingleInstance::Outcome::ServeWithoutBridge) forgo_bridge_folder();
  if (outcome != SingleInstance::Outcome::Serve && outcome != SingleInstance::Outcome::ServeWithoutBridge) {
    if (outcome == SingleInstance::Outcome::AlreadyRunning) {
      std::fprintf(stderr, "Brannowick is already running for %s\n", data_folder.c_str());
    }
    std::fflush(stdout);
    std::fflush(stderr);
    std::exit(0);
  }
  fw::App app = build_shell_from(std::move(config), std::move(context));
  instance.serve(app.handle());
  install_exit_signals(app.handle());
  app.run(handle_run_event);
}

std::expected<void, std::string> setup_shell(const fw::AppHandle& app) {
  platform::install(app);
  Shell& shell = get_shell_state(app);
  if (shell.config.agenda_dump_mode) {
    // Nothing else is created in the dump mode; the dump ends the application.
    fw::rt::spawn([app] { return dump_agenda_and_exit(app); });
    return {};
  }
  if (auto menu = traced("app-menu", [&] { return build_app_menu(app); }); !menu) return menu;
  if (auto tray = setup_tray(app); !tray) return tray;
  // Its checks and the spawn run off the UI thread; the state they settle reaches the tray.
  traced("bridge", [&] { start_bridge(app); });
  traced("header-sync-loop", [&] { start_header_sync_loop(app); });
  traced("update-loop", [&] { start_update_loop(app); });
  if (!shell.config.start_hidden) traced("first-tab", [&] { show_tab(app); });
  trace_first_page(app);
  return {};
}

bool dispatch_command(fw::CommandCall& call) {
  if (call.name() != "header_action") return false;
  const auto& args = call.args();
  auto action = args.is_object() ? args.find("action") : args.end();
  if (!args.is_object() || action == args.end() || !action->is_string()) {
    call.reject("invalid args `action` for command `header_action`: a string is required");
    return true;
  }
  if (auto caller = call.app().webview(call.webview_label())) header_action(call.app(), *caller, action->get<std::string>());
  call.resolve(nullptr);
  return true;
}

void handle_tab_window_event(fw::Window& window, fw::WindowEvent& event) {
  if (!window.label().starts_with("tab-")) return;
  if (event.kind == fw::WindowEvent::Kind::CloseRequested) {
    // The leave check closes the window itself when the page may be left.
    event.prevent_close();
    request_tab_close(window.app(), window.label());
  } else if (event.kind == fw::WindowEvent::Kind::Focused) {
    lock_tabs_state(get_shell_state(window.app()))->active_label = window.label();
  }
}

void handle_run_event(const fw::AppHandle& app, fw::RunEvent& event) {
  if (event.kind == fw::RunEvent::Kind::Exit) end_bridge_before_exit(app);
  if (event.kind != fw::RunEvent::Kind::ExitRequested || event.exit_code) return;
  bool closing_all = get_shell_state(app).quit_state.lock()->closing_all;
  // Only a visible tray icon can bring a window back or quit: without one, the last window's
  // close is the quit.
  if (!closing_all && tray_host_present(app)) event.prevent_exit();
}

}  // namespace shell
