// Some engine requests name neither the frame nor the origin that made them. The evidence comes
// from a script the shell puts in the frame at the document's start: just before it calls the
// engine's function, it posts a ticket with a secret that only the script's closure holds
// (never its functions' text), and withdraws it once the call has settled. The shell matches
// the engine's request against the open tickets. Both sides of that talk are here, so that the
// script posts exactly what the book reads.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plan {

// How long an open ticket waits for the request it announces.
inline constexpr auto kTicketLifetime = std::chrono::seconds(10);
// Anything longer is not our script's: its longest message names a frame's origin.
inline constexpr std::size_t kLongestTicketMessage = 512;

struct Ticket {
  std::string call;    // the script's number for the call, unique in its document
  std::string kind;    // what the call asks for
  std::string detail;  // what else the script tells of it (a frame's origin); may be empty
  std::chrono::steady_clock::time_point opened;
};

class TicketBook {
 public:
  // At most `most_open` tickets at once (at least one); a new one puts out the oldest.
  TicketBook(std::string secret, std::size_t most_open);

  const std::string& secret() const { return secret_; }

  // "<secret> open <call> <kind>[ <detail>]" or "<secret> settled <call>". Any other message,
  // or one longer than kLongestTicketMessage, changes nothing.
  void receive(std::string_view message, std::chrono::steady_clock::time_point now);
  // Uses up the oldest open ticket of `kind` that has not outlived its time.
  std::optional<Ticket> take(std::string_view kind, std::chrono::steady_clock::time_point now);
  void clear() { open_.clear(); }
  std::size_t open_count() const { return open_.size(); }

 private:
  std::string secret_;
  std::size_t most_open_;
  std::vector<Ticket> open_;  // oldest first
};

// The script's side: a script that runs `body` (statements of a function) where the document
// has a message handler `handler`, with these defined for it:
//   apply                 Reflect.apply, as it was before the page's scripts ran;
//   open(kind[, detail])  posts a ticket, and gives its call for settle();
//   settle(call)          withdraws it.
// `kind` holds no space; `detail` may.
std::string ticket_script(std::string_view handler, const TicketBook& book, std::string_view body);

}  // namespace plan
