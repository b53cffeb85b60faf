// One shell per user and data folder. Two shells on one data folder would fight over the
// Bridge (each ending the other's) and write the same cookie store. The first shell holds a
// lock on a file in its data folder and a name on the session bus; a later start hands its
// request to it over the bus (show or open a window, or nothing for --hidden) and ends.
// Signals and the display's loss: exit_signals.h.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <gio/gio.h>

#include "fw/app.h"
#include "fw/process.h"

namespace shell {

// The session bus name of the shell serving `data_folder`: the identifier, then a hash of the
// folder's absolute path, so shells on different data folders never meet.
std::string instance_bus_name(std::string_view identifier, const std::filesystem::path& data_folder);

class SingleInstance {
 public:
  enum class Outcome {
    Serve,               // this process is the shell of the data folder
    ServeWithoutBridge,  // neither the lock nor the bus could say: run, but leave the Bridge alone
    HandedOver,      // another shell has it and took the request: end with 0
    AlreadyRunning,  // another shell has it but could not be asked: say so and end with 0
  };
  struct Claim;

  // Start-up, before the toolkit: takes the data folder's lock. When another shell holds it,
  // hands it the request (a window, unless `start_hidden`) and says so; ends nothing itself.
  static Claim claim(std::string_view identifier, const std::filesystem::path& data_folder, bool start_hidden);

  // Once the application is built: owns the bus name and answers later starts on the UI thread.
  void serve(const fw::AppHandle& app);

 private:
  std::string bus_name_;
  fw::proc::UniqueFd lock_;
  // Start-up's own connection that holds the name, when the lock could not be taken.
  GDBusConnection* bus_ = nullptr;
};

struct SingleInstance::Claim {
  Outcome outcome = Outcome::Serve;
  SingleInstance instance;
  std::string note;  // why the lock could not be taken, when it could not
};

}  // namespace shell
