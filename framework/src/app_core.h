// The application's shared core, behind every AppHandle. Private to the framework.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <typeindex>
#include <utility>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "fw/app.h"
#include "fw/website_data.h"
#include "fw/window.h"

namespace fw {
class Menu;
class Tray;
}  // namespace fw

namespace fw::detail {

struct AppCore : std::enable_shared_from_this<AppCore> {
  // Filled by the builder; read-only once the application is built.
  std::vector<std::pair<std::string, PluginInit>> plugins;
  std::map<std::type_index, std::shared_ptr<void>> states;  // behind states_mutex; may grow later
  mutable std::mutex states_mutex;
  CommandFn on_command;
  MenuEventFn on_menu_event;
  WindowEventFn on_window_event;
  SetupFn setup;
  // Framework modules that need to act on every new webview (command channel, page serving).
  std::vector<std::function<void(Webview&, WebKitUserContentManager*)>> webview_created_hooks;
  std::vector<std::function<void(WebKitWebContext*)>> web_context_hooks;

  // Folders of the pages' website data and of the engine's caches; none: kept in memory.
  struct WebsiteDataFolders {
    std::filesystem::path data;
    std::filesystem::path cache;
    std::function<void(const WebsiteDataCheck&)> checked;
  };
  std::optional<WebsiteDataFolders> website_data;

  std::thread::id ui_thread;
  WebKitWebContext* web_context = nullptr;

  // Posting and the loop's end.
  std::mutex loop_mutex;
  bool loop_ended = false;
  bool quit_requested = false;
  int exit_code = 0;
  GMainLoop* loop = nullptr;
  RunEventFn on_run_event;

  // UI thread only.
  std::vector<std::shared_ptr<Window>> windows;
  std::shared_ptr<Menu> app_menu;  // shown as every window's menu bar
  std::vector<std::shared_ptr<Tray>> trays;
  // The view that holds each process group's web process; it never loads a page.
  std::map<std::string, PendingView, std::less<>> process_groups;

  AppHandle handle() { return AppHandle(shared_from_this()); }
  bool on_ui_thread() const { return std::this_thread::get_id() == ui_thread; }
  void request_exit(std::optional<int> code);
  void emit_window_event(Window& window, WindowEvent& event);
  void register_window(std::shared_ptr<Window> window);
  void forget_window(const Window& window);
  WebKitWebView* process_group_view(const std::string& group);
};

}  // namespace fw::detail
