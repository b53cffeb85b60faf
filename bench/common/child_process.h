// A program the benchmark starts and owns: it ends, with everything it
// started, when its owner goes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "process_tree.h"

namespace bench {

using Environment = std::map<std::string, std::string>;

// The benchmark's own environment, minus what would lead a child to another
// display or session bus.
Environment inherited_environment();

struct SpawnOptions {
  std::vector<std::string> argv;  // argv[0] is the executable's path
  Environment environment;
  std::filesystem::path output;  // stdout and stderr are appended here
  bool stdout_to_pipe = false;   // then stdout is readable through ChildProcess::read_line
};

class ChildProcess {
  struct Key {};

 public:
  static std::expected<std::unique_ptr<ChildProcess>, std::string> spawn(const SpawnOptions& options);

  ChildProcess(Key, pid_t pid, int stdout_pipe);
  ~ChildProcess();  // end()
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }

  // One line the child wrote to its stdout pipe, without the newline, or
  // nothing if none came within `timeout`.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout);

  // Whether the child has exited (it is reaped then).
  bool has_exited();

  // Asks the process to stop (SIGTERM), waits a moment, then kills it and any
  // descendant still left. Idempotent.
  void end();

 private:
  pid_t pid_;
  int stdout_pipe_;
  void reap_orphans(const std::vector<ProcessStat>& tree);

  std::string pending_;
  bool reaped_ = false;
};

// Orphans of our children come to us rather than to init, so a program's
// helpers left behind when it ends can be reaped by ChildProcess::end.
bool become_subreaper();

}  // namespace bench
