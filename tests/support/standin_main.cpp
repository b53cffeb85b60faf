// standin-service: runs the stand-in service until SIGTERM or SIGINT.
//
//   standin-service [--log FILE]
//
// Prints "standin listening on http://127.0.0.1:PORT" once it serves; with
// --log, appends one line per request to FILE.

#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "standin_service.h"

namespace {

constexpr int kUsageError = 2;

struct Arguments {
  std::optional<std::string> log_path;
};

std::optional<Arguments> parse_arguments(std::span<char*> args) {
  Arguments parsed;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg == "--log" && i + 1 < args.size()) {
      parsed.log_path = args[++i];
    } else {
      return std::nullopt;
    }
  }
  return parsed;
}

// Blocked before any thread starts, so the server's threads inherit the mask
// and the signals wait for sigwait() on the main thread.
sigset_t block_stop_signals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  return signals;
}

void wait_for_stop_signal(const sigset_t& signals) {
  int received = 0;
  while (sigwait(&signals, &received) != 0) {
  }
}

}  // namespace

int main(int argc, char** argv) {
  const auto arguments = parse_arguments(std::span(argv, static_cast<std::size_t>(argc)).subspan(1));
  if (!arguments) {
    std::cerr << "usage: standin-service [--log FILE]\n";
    return kUsageError;
  }

  std::ofstream log_file;
  if (arguments->log_path) {
    log_file.open(*arguments->log_path, std::ios::app);
    if (!log_file) {
      std::cerr << "standin-service: cannot open " << *arguments->log_path << " for appending\n";
      return 1;
    }
  }

  std::signal(SIGPIPE, SIG_IGN);
  const sigset_t stop_signals = block_stop_signals();

  auto service = standin::Service::start();
  if (!service) {
    std::cerr << "standin-service: " << service.error() << "\n";
    return 1;
  }
  if (log_file.is_open()) {
    (*service)->set_request_observer([&log_file](const standin::LoggedRequest& request) {
      log_file << standin::format_log_line(request) << std::endl;
    });
  }

  std::cout << "standin listening on " << (*service)->base_url() << std::endl;

  wait_for_stop_signal(stop_signals);
  (*service)->stop();
  return 0;
}
