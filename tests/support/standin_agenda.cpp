/*
 * Builds agenda JSON and can replace the service's agenda route with one that holds its answer
 * back. The held handler and the SlowAgenda object share a Gate: the handler waits on it, and the
 * destructor opens it and wakes the waiters. Once open, the gate stays open, so later requests to
 * that route are answered without delay.
 */
#include "standin_agenda.h"

#include <ctime>
#include <fstream>
#include <sstream>

namespace standin {
namespace {

// Fractions of a second are dropped; gmtime_r fills the local `utc` instead of a buffer shared
// between threads.
std::string utc_text(std::chrono::system_clock::time_point time) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

}  // namespace

nlohmann::json agenda_with_event_in(std::chrono::seconds lead, const std::string& title,
                                    const std::string& artist_name) {
  auto starts = std::chrono::system_clock::now() + lead;
  nlohmann::json agenda = empty_agenda();
  agenda["artists"].push_back({{"id", "art-1"}, {"name", artist_name}});
  agenda["upcoming"].push_back({{"artistId", "art-1"},
                                {"artistName", artist_name},
                                {"eventId", "ev-soon"},
                                {"title", title},
                                {"startsAt", utc_text(starts)},
                                {"endsAt", utc_text(starts + std::chrono::hours(1))},
                                {"adminUrl", "/events/ev-soon"}});
  return agenda;
}

// A file that cannot be opened reads as empty text, which parse() rejects with an exception.
nlohmann::json agenda_fixture(const std::string& name) {
  std::ifstream in(std::string(BRANNOWICK_AGENDA_FIXTURES) + "/" + name);
  std::stringstream text;
  text << in.rdbuf();
  return nlohmann::json::parse(text.str());
}

SlowAgenda::SlowAgenda(Service& service, std::chrono::milliseconds delay, int status, std::string body) {
  // The handler holds its own reference to the gate, because the route stays registered after the
  // SlowAgenda is gone.
  service.on_get(std::string(kAgendaPath), [gate = gate_, delay, status, body](const httplib::Request&,
                                                                                httplib::Response& response) {
    {
      std::unique_lock lock(gate->mutex);
      if (!gate->first_arrival) gate->first_arrival = std::chrono::system_clock::now();
      // Waiting releases the mutex, so several requests can be held at once and first_arrival()
      // does not block meanwhile.
      gate->opened.wait_for(lock, delay, [&] { return gate->open; });
    }
    response.status = status;
    response.set_content(body, "application/json");
  });
}

std::optional<std::chrono::system_clock::time_point> SlowAgenda::first_arrival() const {
  std::lock_guard lock(gate_->mutex);
  return gate_->first_arrival;
}

SlowAgenda::~SlowAgenda() {
  {
    std::lock_guard lock(gate_->mutex);
    gate_->open = true;
  }
  gate_->opened.notify_all();
}

}  // namespace standin
