/*
 * Keeps the tickets a page script posts and gives one up when a matching request comes. The script
 * from ticket_script posts messages that receive() parses into open_, and take() removes the
 * oldest match. No timer runs: outlived tickets are dropped during those two calls, by the
 * caller's `now`.
 */
#include "plan/frame_tickets.h"

#include <algorithm>
#include <utility>

namespace plan {

TicketBook::TicketBook(std::string secret, std::size_t most_open)
    : secret_(std::move(secret)), most_open_(std::max<std::size_t>(most_open, 1)) {}

namespace {

// The next word of `rest`, taken off its front with the one space after it.
std::string_view next_word(std::string_view& rest) {
  const auto space = rest.find(' ');
  const std::string_view word = rest.substr(0, space);
  rest.remove_prefix(space == std::string_view::npos ? rest.size() : space + 1);
  return word;
}

}  // namespace

void TicketBook::receive(std::string_view message, std::chrono::steady_clock::time_point now) {
  if (message.size() > kLongestTicketMessage || !message.starts_with(secret_ + ' ')) return;
  std::string_view rest = message.substr(secret_.size() + 1);
  const std::string_view verb = next_word(rest);
  const std::string_view call = next_word(rest);
  const bool open = verb == "open";
  const std::string_view kind = open ? next_word(rest) : std::string_view{};
  if (call.empty() || (open ? kind.empty() : verb != "settled")) return;
  // This removal is all that "settled" does. For "open" it makes a reused call number replace its
  // earlier ticket.
  std::erase_if(open_, [&](const Ticket& t) { return t.call == call || now - t.opened > kTicketLifetime; });
  if (!open) return;
  if (open_.size() >= most_open_) open_.erase(open_.begin());
  // `rest` is whatever follows the kind, so a detail keeps its spaces.
  open_.push_back(Ticket{std::string(call), std::string(kind), std::string(rest), now});
}

std::optional<Ticket> TicketBook::take(std::string_view kind, std::chrono::steady_clock::time_point now) {
  std::erase_if(open_, [&](const Ticket& t) { return now - t.opened > kTicketLifetime; });
  auto found = std::ranges::find(open_, kind, &Ticket::kind);
  if (found == open_.end()) return std::nullopt;
  // Moved out before the erase, which shifts later tickets into its place.
  Ticket ticket = std::move(*found);
  open_.erase(found);
  return ticket;
}

// The handler name and secret are pasted in unescaped, so the secret must hold no quote, backslash
// or line break.
std::string ticket_script(std::string_view handler, const TicketBook& book, std::string_view body) {
  return "(() => {\n"
         "  const handlers = window.webkit && window.webkit.messageHandlers;\n"
         "  const handler = handlers && handlers." + std::string(handler) + ";\n"
         "  if (!handler) return;\n"
         "  const secret = '" + book.secret() + "';\n" +
         R"JS(  const apply = Reflect.apply;
  const post = handler.postMessage.bind(handler);
  const tell = (text) => { try { post(secret + ' ' + text); } catch (e) {} };
  let calls = 0;
  const open = (kind, detail) => {
    const call = '' + ++calls;
    tell('open ' + call + ' ' + kind + (detail ? ' ' + detail : ''));
    return call;
  };
  const settle = (call) => tell('settled ' + call);
)JS" + std::string(body) + "})();";
}

}  // namespace plan
