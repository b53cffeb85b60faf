// Finding and ending what a shell started for the Bridge of one Bridge folder, for the tests
// that run the Bridge: none of it may outlive the test that started it.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bridge/bridge_files.h"
#include "fw/process.h"

namespace bridge_test {

namespace fs = std::filesystem;

inline std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

inline bool has_variable(const std::string& environ, const std::string& assignment) {
  return environ.starts_with(assignment) || environ.find(std::string(1, '\0') + assignment) != std::string::npos;
}

// Every process anywhere on the machine that a shell started for the Bridge of `folder`: the
// keeper, the Bridge and everything below them (all carry the Bridge folder and the host mark
// in their environment), whoever adopted them, and never a parallel test's. Zombies do not
// count: they run nothing.
inline std::vector<pid_t> bridge_side_of_folder(const fs::path& folder) {
  const std::string mark = "BRANNOWICK_BRIDGE_CONFIG=" + folder.string() + "/";
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::string name = entry.path().filename().string();
    if (name.empty() || !std::ranges::all_of(name, [](char c) { return c >= '0' && c <= '9'; })) continue;
    pid_t pid = std::stoi(name);
    if (pid == ::getpid() || !fw::proc::probe_process(pid)) continue;
    std::string environ = read_text(entry.path() / "environ");
    if (has_variable(environ, mark) && has_variable(environ, "BRANNOWICK_BRIDGE_HOST=Brannowick")) found.push_back(pid);
  }
  return found;
}

// Ends every such process: each keeper ends its whole tree on SIGTERM; whatever has no keeper
// (left by a shell that ran none) is killed. Each round waits for the end of what it signalled;
// what a keeper's end leaves behind comes up in the next. Gives true when none is left within
// `bound`.
inline bool end_bridge_side_of_folder(const fs::path& folder, std::chrono::milliseconds bound = std::chrono::seconds(5)) {
  auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    auto left = bridge_side_of_folder(folder);
    if (left.empty()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::vector<fw::proc::ProcessHandle> signalled;
    for (pid_t pid : left) {
      auto process = fw::proc::open_and_probe(pid);
      if (!process) continue;
      bool keeper = process->info.image_name == shell::kKeeperName;
      process->handle.signal(keeper ? SIGTERM : SIGKILL);
      signalled.push_back(std::move(process->handle));
    }
    for (const auto& process : signalled) {
      auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      (void)process.wait_ended(std::max(remaining, std::chrono::milliseconds(0)));
    }
  }
}

}  // namespace bridge_test
