#include "menus_fixture.h"

#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "config/config.h"
#include "context/hand_over.h"
#include "lib/lib.h"
#include "menus/start_at_login.h"

namespace menus_test {

ShellApp make_shell_app(std::function<void(const fw::AppHandle&, std::string_view)> handler) {
  ShellApp made;
  char folder[] = "/tmp/menus-test-XXXXXX";
  if (!mkdtemp(folder)) std::abort();
  made.config_home = folder;
  setenv("XDG_CONFIG_HOME", folder, 1);

  fw::Builder builder;
  made.shell = std::make_shared<shell::Shell>(shell::read_shell_config(std::vector<std::string>{"brannowick-desktop"}));
  builder.manage(made.shell);
  auto context = shell::build_embedded_context();
  if (!context) {
    ADD_FAILURE() << context.error();
    std::abort();
  }
  builder.manage(shell::make_start_at_login(context->config.identifier, context->package.name));
  shell::hand_over_app_context(builder, std::move(*context));
  if (handler) {
    builder.on_menu_event(std::move(handler));
  } else {
    builder.on_menu_event([events = made.menu_events](const fw::AppHandle&, std::string_view id) {
      events->emplace_back(id);
    });
  }
  auto app = builder.build();
  if (!app) {
    ADD_FAILURE() << app.error();
    std::abort();
  }
  made.handle = app->handle();
  return made;
}

bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds bound) {
  auto deadline = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

void pump_for(std::chrono::milliseconds duration) {
  pump_until([] { return false; }, duration);
}

}  // namespace menus_test
