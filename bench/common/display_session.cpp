#include "display_session.h"

#include <chrono>
#include <utility>
#include <vector>

namespace bench {
namespace {

using namespace std::chrono_literals;

constexpr auto kServerReadyTimeout = 10s;

// Large enough for a tab window's 1440 x 900 with its frame.
constexpr const char* kScreen = "1920x1200x24";

using Server = std::pair<std::unique_ptr<ChildProcess>, std::string>;

// Starts a server that writes one line to its stdout once it serves, and
// returns it with that line.
std::expected<Server, std::string> start_server(std::vector<std::string> argv, Environment environment,
                                                const std::filesystem::path& log) {
  const std::string name = std::filesystem::path(argv.front()).filename();
  auto server = ChildProcess::spawn(
      {.argv = std::move(argv), .environment = std::move(environment), .output = log, .stdout_to_pipe = true});
  if (!server) return std::unexpected(server.error());
  auto line = (*server)->read_line(kServerReadyTimeout);
  if (!line || line->empty()) return std::unexpected(name + " did not say it was ready; see " + log.string());
  return Server{std::move(*server), *line};
}

// Xvfb writes the display number it picked to -displayfd once it accepts clients.
std::expected<Server, std::string> start_x_server(const std::filesystem::path& log_folder) {
  auto server = start_server({"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", kScreen, "-nolisten", "tcp"},
                             inherited_environment(), log_folder / "xvfb.log");
  if (server) server->second.insert(0, ":");
  return server;
}

// What dbus-run-session does: a session bus daemon that prints its address once it listens.
std::expected<Server, std::string> start_session_bus(const std::filesystem::path& log_folder,
                                                     const std::string& display) {
  Environment environment = inherited_environment();
  environment["DISPLAY"] = display;
  return start_server({"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"},
                      std::move(environment), log_folder / "dbus.log");
}

}  // namespace

std::expected<std::unique_ptr<DisplaySession>, std::string> DisplaySession::start(
    const std::filesystem::path& log_folder) {
  auto x_server = start_x_server(log_folder);
  if (!x_server) return std::unexpected(x_server.error());
  auto bus = start_session_bus(log_folder, x_server->second);
  if (!bus) return std::unexpected(bus.error());
  return std::make_unique<DisplaySession>(Key{}, std::move(x_server->first), std::move(x_server->second),
                                          std::move(bus->first), std::move(bus->second));
}

DisplaySession::DisplaySession(Key, std::unique_ptr<ChildProcess> x_server, std::string display,
                               std::unique_ptr<ChildProcess> bus, std::string bus_address)
    : x_server_(std::move(x_server)),
      display_(std::move(display)),
      bus_(std::move(bus)),
      bus_address_(std::move(bus_address)) {}

DisplaySession::~DisplaySession() {
  bus_.reset();
  x_server_.reset();
}

void DisplaySession::add_to(Environment& environment) const {
  environment["DISPLAY"] = display_;
  environment["DBUS_SESSION_BUS_ADDRESS"] = bus_address_;
}

}  // namespace bench
