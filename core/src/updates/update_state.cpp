/*
 * Holds the update state's transitions and the values derived from it. reduce_update_state takes
 * the current state and one event and returns a new state, leaving the current one untouched.
 * Progress events get their percentage from download_percent, and update_check_result turns a
 * state into dialog texts.
 */
#include "updates/update_state.h"

#include <algorithm>
#include <utility>

namespace updates {
namespace {

// Merges the lambdas' call operators into one overload set, from which std::visit picks by the
// event's type. An event type that no lambda accepts fails to compile.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

}  // namespace

std::uint8_t download_percent(std::uint64_t downloaded, std::optional<std::uint64_t> total) {
  if (!total || *total == 0) return 0;
  // The product needs more than 64 bits once a size passes about 184 PB; a hostile length
  // header must not wrap it into a small number.
  __extension__ using Wide = unsigned __int128;
  // Clamping to the total keeps the result at 100 or below, even when more bytes arrive than were
  // announced.
  const Wide percent = Wide(std::min(downloaded, *total)) * 100 / *total;
  // Integer division drops the remainder: 47 / 5 * 5 is 45. 100 is reached only when the download
  // is complete.
  return static_cast<std::uint8_t>(percent / 5 * 5);
}

UpdateState reduce_update_state(const UpdateState& current, UpdateEvent event) {
  UpdateState next = current;
  std::visit(Overloaded{
                 [&](event::Checking) {
                   next.error.reset();
                   next.phase = UpdatePhase::Checking;
                 },
                 [&](event::Available& available) {
                   // The event was taken by value, so its strings can be moved into the new state.
                   next.version = std::move(available.version);
                   next.error.reset();
                   next.phase = UpdatePhase::Downloading;
                   next.percent = 0;
                 },
                 [&](event::UpToDate) {
                   next.version.reset();
                   next.error.reset();
                   next.phase = UpdatePhase::UpToDate;
                   next.percent = 0;
                 },
                 [&](event::Progress& progress) {
                   // Progress outside a download is ignored, so a late report after a failure
                   // can't bring back a percentage.
                   if (current.phase == UpdatePhase::Downloading) next.percent = download_percent(progress.downloaded, progress.total);
                 },
                 [&](event::Failed& failed) {
                   next.error = std::move(failed.message);
                   next.phase = UpdatePhase::Failed;
                   next.percent = 0;
                 },
             },
             event);
  return next;
}

UpdateCheckResult update_check_result(const UpdateState& state, const std::string& running_version) {
  switch (state.phase) {
    case UpdatePhase::Downloading:
      return {"Downloading Brannowick " + state.version.value_or(""),
              "The Brannowick menu shows the progress, and offers a restart once it is ready."};
    case UpdatePhase::Failed:
      return {"Could not check for updates", state.error.value_or("Unknown error") + "\n\nBrannowick " +
                                                 running_version + " keeps working; the shell tries again later."};
    case UpdatePhase::Idle:
    case UpdatePhase::Checking:
    case UpdatePhase::UpToDate:
      break;
  }
  return {"Brannowick is up to date", "Brannowick " + running_version + " is the newest version."};
}

}  // namespace updates
