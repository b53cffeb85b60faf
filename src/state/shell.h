// The one state object of the shell: the fixed configuration and five parts, each behind
// its own lock. Locks are taken one at a time; the only nestings are agenda, then Bridge,
// then quit.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "agenda/agenda_state.h"
#include "bridge/bridge_state.h"
#include "config/config.h"
#include "fw/app.h"
#include "plan/header_state.h"
#include "updates/update_state.h"

namespace shell {

// Runs once after a tab has closed.
using CloseContinuation = std::function<void(const fw::AppHandle&)>;

struct TabRecord {
  std::string label;         // tab-N
  std::string header_label;  // header-N
  std::string url;
  std::string requested_url;
  std::vector<CloseContinuation> pending_closes;
  std::optional<plan::HeaderState> shown_header;  // the state last pushed to the header page
  std::chrono::steady_clock::time_point created_at;  // on the runtime's clock (fw::rt::now)
  bool navigated = false;
  bool opened_by_page = false;
  bool leave_check_running = false;
};

struct TabsState {
  std::vector<TabRecord> tab_records;
  std::optional<std::string> active_label;
  std::uint32_t next_tab_number = 0;
};

struct QuitState {
  bool closing_all = false;
};

// A value behind a mutex; `lock()` gives a guard that reaches the value.
template <class T>
class Guarded {
 public:
  class Lock {
   public:
    explicit Lock(Guarded& owner) : lock_(owner.mutex_), value_(&owner.value_) {}
    T* operator->() const { return value_; }
    T& operator*() const { return *value_; }

   private:
    std::unique_lock<std::mutex> lock_;
    T* value_;
  };

  Lock lock() { return Lock(*this); }

 private:
  std::mutex mutex_;
  T value_{};
};

class Shell {
 public:
  explicit Shell(ShellConfig config) : config(std::move(config)) {}
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  const ShellConfig config;
  Guarded<TabsState> tab_state;
  Guarded<agenda::AgendaState> agenda_state;
  Guarded<updates::UpdateState> update_state;
  Guarded<bridge::BridgeControl> bridge_control;
  Guarded<QuitState> quit_state;
};

inline Shell& get_shell_state(const fw::AppHandle& app) { return app.state<Shell>(); }
inline Guarded<TabsState>::Lock lock_tabs_state(Shell& shell) { return shell.tab_state.lock(); }
inline Guarded<updates::UpdateState>::Lock lock_update_state(Shell& shell) { return shell.update_state.lock(); }
inline Guarded<bridge::BridgeControl>::Lock lock_bridge_control(Shell& shell) { return shell.bridge_control.lock(); }

}  // namespace shell
