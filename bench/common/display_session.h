// A display and a session bus of their own for one program under test, as
// xvfb-run and dbus-run-session give it, started before the program's clock
// starts so that neither counts in its start-up time or its process tree.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "child_process.h"

namespace bench {

class DisplaySession {
  struct Key {};

 public:
  // Logs of both servers go to files in `log_folder`.
  static std::expected<std::unique_ptr<DisplaySession>, std::string> start(const std::filesystem::path& log_folder);

  DisplaySession(Key, std::unique_ptr<ChildProcess> x_server, std::string display,
                 std::unique_ptr<ChildProcess> bus, std::string bus_address);
  ~DisplaySession();  // the bus ends first, then the display

  // DISPLAY and DBUS_SESSION_BUS_ADDRESS for the program.
  void add_to(Environment& environment) const;

 private:
  std::unique_ptr<ChildProcess> x_server_;
  std::string display_;
  std::unique_ptr<ChildProcess> bus_;
  std::string bus_address_;
};

}  // namespace bench
