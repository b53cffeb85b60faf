// Start-up, the set-up step and the application's event handlers: what wires the shell's
// parts together and runs it. Nothing below this folder includes it.
#pragma once

#include <functional>
#include <span>
#include <expected>
#include <string>

#include "context/app_context.h"
#include "fw/app.h"
#include "fw/window.h"

namespace shell {

// How start-up builds its context; tests replace it to reach the failure paths.
using ContextBuilder = std::function<std::expected<AppContext, std::string>()>;
std::expected<AppContext, std::string> build_embedded_context();

// Start-up up to the built application; a failure ends the process with status 101.
fw::App build_shell(std::span<const std::string> args, const ContextBuilder& build_context = build_embedded_context);

// Performs the start-up and runs the event loop; ends the process with the exit status.
[[noreturn]] void run(std::span<const std::string> args, const ContextBuilder& build_context = build_embedded_context);

std::expected<void, std::string> setup_shell(const fw::AppHandle& app);
bool dispatch_command(fw::CommandCall& call);
void handle_tab_window_event(fw::Window& window, fw::WindowEvent& event);
void handle_run_event(const fw::AppHandle& app, fw::RunEvent& event);

}  // namespace shell
