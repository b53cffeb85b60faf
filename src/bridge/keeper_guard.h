// What the shell does itself so that the Bridge's tree ends even when its keeper cannot end it:
// anything below the Bridge runs as the same user and may stop or kill the keeper.
//
// - The keeper's end is checked: a keeper asked to stop that has not ended within a short
//   bound is killed here together with everything below it (frozen first, so nothing escapes
//   by forking).
// - The shell is a child subreaper while it runs keepers: when a keeper is killed, the
//   processes below it come back to the shell rather than to init, and are ended here. They
//   are told from other programs that come back (a browser a link was handed to, which forked
//   away) by the Bridge host mark the shell gives every keeper, which all below it inherit;
//   whatever such a process started goes with it. A shell that carries the mark itself (started
//   from below a Bridge) cannot tell them apart and leaves them alone.
// - Processes that come back and end are reaped here, never one that code of this process
//   waits for (see reap_adopted_zombies).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <memory>

#include "fw/process.h"

namespace shell {

// A keeper this process runs: while registered, its tree is its own and sweeps leave it be.
class KeeperRegistration {
 public:
  KeeperRegistration() = default;
  explicit KeeperRegistration(pid_t keeper);
  KeeperRegistration(KeeperRegistration&& other) noexcept;
  KeeperRegistration& operator=(KeeperRegistration&& other) noexcept;
  KeeperRegistration(const KeeperRegistration&) = delete;
  KeeperRegistration& operator=(const KeeperRegistration&) = delete;
  ~KeeperRegistration();
  // The keeper, held by a pidfd; none once released.
  const std::shared_ptr<fw::proc::ProcessHandle>& handle() const { return handle_; }
  void release();

 private:
  std::shared_ptr<fw::proc::ProcessHandle> handle_;
};

// Every keeper registered now.
std::vector<std::shared_ptr<fw::proc::ProcessHandle>> registered_keepers();

// Once per process, before the first keeper starts: orphans below a keeper that is killed come
// back to this process. False when the kernel refused.
bool adopt_orphans_of_keepers();

// Blocking. Ends every process below this one that carries the Bridge host mark and is not
// below a registered keeper, with all it started; reaps those that came back to this
// process. Gives how many processes it ended.
std::size_t end_orphaned_bridge_side();

// Blocking, at most about `bound` (on the runtime's clock) plus the kill. The keeper was asked
// to end its tree; when it has not ended within `bound` (stopped, or busy), it and everything
// below it are killed here.
// Whatever a killed keeper left behind is ended after that. Gives true when the keeper ended
// by itself.
bool check_keeper_ended(const fw::proc::ProcessHandle& keeper, std::chrono::milliseconds bound);

// Blocking, quick. Reaps children of this process that came back to it and have been zombies
// since the previous call: nothing in this process waits for those. Children that code of
// this process started are reaped by their waiters at once (GLib's child watches, the
// spawn helpers), so a zombie still there a whole period later has no waiter; keepers are
// never touched.
void reap_adopted_zombies();

}  // namespace shell
