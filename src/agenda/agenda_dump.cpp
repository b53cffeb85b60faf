/*
 * Turns one agenda fetch into an exit code: the blocking entry point spawns a coroutine on the
 * runtime's scheduler, which awaits the fetch, builds the text and writes it out. A signed-out
 * outcome is still dumped, without an agenda, and gives 0.
 */
#include "agenda/agenda_dump.h"

#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <variant>

#include <asio/use_future.hpp>

#include "agenda/dump.h"
#include "agenda/fetch.h"
#include "agenda/session.h"
#include "fw/tray.h"
#include "tray/tray_icon.h"

namespace shell {

fw::rt::Task<int> agenda_dump(url::Url origin, std::optional<std::string> session) {
  auto fetching = fetch_agenda_with_session(std::move(origin), std::move(session));
  agenda::AgendaFetchOutcome outcome = co_await std::move(fetching);
  if (const auto* failed = std::get_if<agenda::AgendaFailed>(&outcome)) {
    std::fprintf(stderr, "agenda dump failed: %s\n", failed->text.c_str());
    std::fflush(stderr);
    co_return 1;
  }
  agenda::LocalDateTime now = agenda::local_date_time(agenda::utc_instant(std::chrono::system_clock::now()));
  agenda::UtcInstant updated_at = agenda::utc_instant(std::chrono::system_clock::now());
  const auto* loaded = std::get_if<agenda::AgendaLoaded>(&outcome);
  // A failed decode is only passed on to the dump; the exit code stays the same.
  bool icon_loaded = fw::decode_png(tray_icon_png).has_value();
  std::string text = agenda::agenda_dump_text(agenda::agenda_dump_object(
      agenda::outcome_status(outcome), loaded ? &loaded->agenda : nullptr, now, updated_at, icon_loaded));
  // A script reads the dump from standard output: when it could not all be written there (a
  // full disk), the run failed.
  errno = 0;
  bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
  // The flush comes first in the chain so that it runs even after a short write; a small text may
  // sit in the buffer until here, where a full disk first shows.
  written = std::fflush(stdout) == 0 && written && !std::ferror(stdout);
  if (!written) {
    // Saved before the next stdio call can change it.
    int error = errno;
    std::fprintf(stderr, "agenda dump failed: could not write the agenda: %s\n",
                 error ? std::strerror(error) : "the output stream failed");
    std::fflush(stderr);
    co_return 1;
  }
  co_return 0;
}

// An empty override still wins, as only its presence is tested.
std::optional<std::string> dump_session(const std::optional<std::string>& session_override) {
  return session_override ? session_override : recall_cookie_value("session");
}

int run_agenda_dump(const url::Url& origin, std::optional<std::string> session) {
  auto dumping = agenda_dump(origin, std::move(session));
  auto done = asio::co_spawn(fw::rt::scheduler(), std::move(dumping), asio::use_future);
  // Blocks until the coroutine ends, and rethrows an exception that escaped it.
  return done.get();
}

}  // namespace shell
