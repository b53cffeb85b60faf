// What the shell reads of a frame script's tickets: only its own secret's messages, each within
// the bound, each ticket once, the oldest first, no longer than its time, and no more at once
// than the book holds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plan/frame_tickets.h"

namespace {

using namespace std::chrono_literals;
using plan::TicketBook;
using Clock = std::chrono::steady_clock;

const auto kStart = Clock::time_point{} + 1h;
const std::string kSecret = "5ec4e7";

std::string told(const std::string& text) { return kSecret + " " + text; }

// The details of every ticket of `kind` the book gives, in order, until it gives none.
std::vector<std::string> take_all(TicketBook& book, const std::string& kind, Clock::time_point now) {
  std::vector<std::string> details;
  while (auto ticket = book.take(kind, now)) details.push_back(ticket->detail);
  return details;
}

TEST(FrameTickets, OnlyTheScriptsOwnWellFormedMessagesOpenOrSettleATicket) {
  const std::string origin = "https://studio.example:8443";
  // The longest message the book still reads, and one character more.
  const std::string head = told("open 1 alert ");
  const std::string longest = head + std::string(plan::kLongestTicketMessage - head.size(), 'o');
  const struct {
    const char* name;
    std::vector<std::string> messages;
    const char* kind;
    std::vector<std::string> taken;
  } cases[] = {
      {"an open call", {told("open 1 v")}, "v", {""}},
      {"a frame's origin goes with it", {told("open 1 alert " + origin)}, "alert", {origin}},
      {"the rest of the message is the detail", {told("open 1 alert a b")}, "alert", {"a b"}},
      {"another kind of call", {told("open 1 a")}, "v", {}},
      {"kinds are matched whole", {told("open 1 av")}, "v", {}},
      {"a settled call", {told("open 1 v"), told("settled 1")}, "v", {}},
      {"another call settled", {told("open 1 v"), told("settled 2")}, "v", {""}},
      {"the same call opened again", {told("open 1 v"), told("open 1 v")}, "v", {""}},
      {"two calls, the oldest first", {told("open 1 v first"), told("open 2 v second")}, "v", {"first", "second"}},
      {"no secret", {"open 1 v"}, "v", {}},
      {"another secret", {"0123ab open 1 v"}, "v", {}},
      {"the secret cut short", {kSecret.substr(1) + " open 1 v"}, "v", {}},
      {"the secret run on", {kSecret + "0 open 1 v"}, "v", {}},
      {"the secret alone", {kSecret, kSecret + " "}, "v", {}},
      {"no call", {told("open")}, "v", {}},
      {"no kind", {told("open 1"), told("open 1 ")}, "", {}},
      {"a word that is no verb", {told("opens 1 v"), told("OPEN 2 v")}, "v", {}},
      {"the longest message", {longest}, "alert", {longest.substr(head.size())}},
      {"a message too long", {longest + "o"}, "alert", {}},
      {"a message too long settles nothing", {told("open 1 v"), told("settled 1 " + std::string(600, ' '))}, "v", {""}},
  };
  for (const auto& c : cases) {
    TicketBook book(kSecret, 16);
    for (const auto& message : c.messages) book.receive(message, kStart);
    EXPECT_EQ(take_all(book, c.kind, kStart), c.taken) << c.name;
  }
}

TEST(FrameTickets, ATicketLastsItsTimeAndNoLonger) {
  const struct {
    const char* name;
    Clock::duration opened_after;  // from the start
    Clock::duration taken_after;
    bool taken;
  } cases[] = {
      {"at once", 0s, 0s, true},
      {"at the end of its time", 0s, plan::kTicketLifetime, true},
      {"just past its time", 0s, plan::kTicketLifetime + 1ms, false},
      {"opened later, taken within its time", 30s, 30s + plan::kTicketLifetime, true},
  };
  for (const auto& c : cases) {
    TicketBook book(kSecret, 16);
    book.receive(told("open 1 p"), kStart + c.opened_after);
    EXPECT_EQ(book.take("p", kStart + c.taken_after).has_value(), c.taken) << c.name;
  }
  // A message that comes after a ticket's time puts it out, whatever the message is for.
  TicketBook book(kSecret, 16);
  book.receive(told("open 1 p"), kStart);
  book.receive(told("open 2 v"), kStart + plan::kTicketLifetime + 1ms);
  EXPECT_EQ(book.open_count(), 1u);
}

TEST(FrameTickets, AFullBookPutsOutItsOldestTicket) {
  TicketBook book(kSecret, 3);
  for (const char* call : {"1", "2", "3", "4", "5"}) book.receive(told("open " + std::string(call) + " v " + call), kStart);
  EXPECT_EQ(book.open_count(), 3u);
  EXPECT_EQ(take_all(book, "v", kStart), (std::vector<std::string>{"3", "4", "5"}));

  // A book of one holds the last call's ticket: the one that came right before the request.
  TicketBook one(kSecret, 1);
  one.receive(told("open 1 alert https://a.example"), kStart);
  one.receive(told("open 2 confirm https://b.example"), kStart);
  EXPECT_FALSE(one.take("alert", kStart));
  EXPECT_EQ(one.take("confirm", kStart)->detail, "https://b.example");

  // Each ticket is used once.
  one.receive(told("open 3 alert"), kStart);
  EXPECT_TRUE(one.take("alert", kStart));
  EXPECT_FALSE(one.take("alert", kStart));
}

}  // namespace
