#include "bridge/keeper_guard.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bridge/bridge_commands.h"
#include "fw/runtime.h"

namespace shell {
namespace {

std::mutex registry_lock;
std::map<pid_t, std::shared_ptr<fw::proc::ProcessHandle>>& registry() {
  static std::map<pid_t, std::shared_ptr<fw::proc::ProcessHandle>> keepers;
  return keepers;
}

// The environment block is read up to this much: the mark is set by the shell when it starts
// the keeper, so it comes early, and a process cannot make the read costly.
constexpr std::size_t kEnvironReadLimit = 256 * 1024;

bool carries_bridge_mark(pid_t pid) {
  const std::string mark = std::string(kBridgeHostVariable) + "=" + std::string(kBridgeHostValue);
  auto read = fw::proc::read_proc_file(pid, "environ", kEnvironReadLimit);
  if (!read) return false;
  const std::string& block = *read;
  std::size_t at = 0;
  while (at < block.size()) {
    std::size_t end = block.find('\0', at);
    if (end == std::string::npos) end = block.size();
    if (std::string_view(block).substr(at, end - at) == mark) return true;
    at = end + 1;
  }
  return false;
}

}  // namespace

KeeperRegistration::KeeperRegistration(pid_t keeper) {
  auto handle = fw::proc::ProcessHandle::open(keeper);
  if (!handle) return;
  handle_ = std::make_shared<fw::proc::ProcessHandle>(std::move(*handle));
  std::lock_guard lock(registry_lock);
  registry()[keeper] = handle_;
}

KeeperRegistration::KeeperRegistration(KeeperRegistration&& other) noexcept : handle_(std::move(other.handle_)) {}

KeeperRegistration& KeeperRegistration::operator=(KeeperRegistration&& other) noexcept {
  if (this != &other) {
    release();
    handle_ = std::move(other.handle_);
  }
  return *this;
}

KeeperRegistration::~KeeperRegistration() { release(); }

void KeeperRegistration::release() {
  if (!handle_) return;
  std::lock_guard lock(registry_lock);
  auto it = registry().find(handle_->pid());
  if (it != registry().end() && it->second == handle_) registry().erase(it);
  handle_.reset();
}

std::vector<std::shared_ptr<fw::proc::ProcessHandle>> registered_keepers() {
  std::lock_guard lock(registry_lock);
  std::vector<std::shared_ptr<fw::proc::ProcessHandle>> out;
  for (const auto& [pid, handle] : registry()) out.push_back(handle);
  return out;
}

bool adopt_orphans_of_keepers() {
  static const bool adopted = [] {
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0) return true;
    std::fprintf(stderr, "shell: cannot adopt what a killed Bridge keeper leaves: %s\n", std::strerror(errno));
    return false;
  }();
  return adopted;
}

std::size_t end_orphaned_bridge_side() {
  // A shell started from below a Bridge (a terminal the robot opened) carries the mark itself,
  // and so does everything it starts: the mark then tells nothing apart.
  static const bool shell_marked = [] {
    const char* value = std::getenv(std::string(kBridgeHostVariable).c_str());
    return value && std::string_view(value) == kBridgeHostValue;
  }();
  if (shell_marked) return 0;
  const pid_t self = ::getpid();
  std::size_t ended = 0;
  // Each round ends what it finds; what a dying member had started comes back to this process
  // and is found in the next round.
  for (int round = 0; round < 64; ++round) {
    std::set<pid_t> kept;
    for (const auto& keeper : registered_keepers()) {
      kept.insert(keeper->pid());
      for (pid_t pid : fw::proc::descendants(keeper->pid())) kept.insert(pid);
    }
    std::set<pid_t> marked;
    for (pid_t pid : fw::proc::descendants(self)) {
      if (!kept.contains(pid) && carries_bridge_mark(pid)) marked.insert(pid);
    }
    if (marked.empty()) return ended;
    for (pid_t pid : marked) {
      auto process = fw::proc::open_and_probe(pid);
      if (!process || marked.contains(process->info.parent)) continue;  // ended with its marked parent
      auto below = fw::proc::descendants(pid).size();
      fw::proc::kill_process_tree(process->handle, std::chrono::seconds(2));
      ended += 1 + below;
      // A child of this process, just killed: reaped once it has ended (a process in
      // uninterruptible sleep ends only when the kernel lets it).
      if (process->info.parent == self && process->handle.wait_ended(std::chrono::seconds(2))) {
        ::waitpid(pid, nullptr, WNOHANG);
      }
    }
  }
  return ended;
}

bool check_keeper_ended(const fw::proc::ProcessHandle& keeper, std::chrono::milliseconds bound) {
  // The bound is a sleep on the runtime's clock, so that a test sees it set and moves the clock
  // past it; between looks at it, short waits for the keeper's end see that end at once.
  constexpr auto kSlice = std::chrono::milliseconds(50);
  auto bound_over = std::make_shared<std::atomic<bool>>(false);
  fw::rt::spawn([bound_over, bound]() -> fw::rt::Task<void> {
    co_await fw::rt::sleep(bound);
    bound_over->store(true);
  });
  bool by_itself = false;
  while (!(by_itself = keeper.wait_ended(kSlice))) {
    if (bound_over->load()) {
      by_itself = keeper.ended();
      break;
    }
  }
  if (!by_itself) {
    std::fprintf(stderr, "shell: the Bridge keeper %d did not end within %lld ms; ending it and its tree here\n",
                 static_cast<int>(keeper.pid()), static_cast<long long>(bound.count()));
    // The keeper stays unreaped (its watcher reaps it), so its id names it throughout.
    fw::proc::kill_process_tree(keeper, std::chrono::seconds(2));
  }
  end_orphaned_bridge_side();
  return by_itself;
}

void reap_adopted_zombies() {
  static std::mutex lock;
  static std::set<pid_t> zombies_before;
  std::lock_guard guard(lock);
  std::set<pid_t> keepers;
  for (const auto& keeper : registered_keepers()) keepers.insert(keeper->pid());
  std::set<pid_t> zombies_now;
  const pid_t self = ::getpid();
  for (pid_t pid : fw::proc::descendants(self)) {
    if (keepers.contains(pid)) continue;
    siginfo_t info{};
    // Looks without reaping: only a child of this process that has ended answers.
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) {
      zombies_now.insert(pid);
    }
  }
  // A zombie reaped now frees its id: it must not count as seen before when the id returns.
  std::erase_if(zombies_now, [&](pid_t pid) { return zombies_before.contains(pid) && ::waitpid(pid, nullptr, WNOHANG) == pid; });
  zombies_before = std::move(zombies_now);
}

}  // namespace shell
