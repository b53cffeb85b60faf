// Agenda answers for the stand-in service: agendas built around the current time, the
// fixture files, and an answer that arrives only after a delay.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "standin_service.h"

namespace standin {

// An agenda whose one upcoming event starts `lead` from now and lasts an hour.
nlohmann::json agenda_with_event_in(std::chrono::seconds lead, const std::string& title,
                                    const std::string& artist_name);

// An agenda file of tests/fixtures/agenda, read as JSON.
nlohmann::json agenda_fixture(const std::string& name);

// Holds agenda requests until `delay` has passed or the gate is destroyed, then answers
// with `status` and `body`. Destroy it before the service, so no answer keeps the service's
// stop waiting.
class SlowAgenda {
 public:
  SlowAgenda(Service& service, std::chrono::milliseconds delay, int status, std::string body);
  ~SlowAgenda();
  SlowAgenda(const SlowAgenda&) = delete;
  SlowAgenda& operator=(const SlowAgenda&) = delete;

  // When the first held request reached the service (system clock, as the dump runs are timed), if one did.
  std::optional<std::chrono::system_clock::time_point> first_arrival() const;

 private:
  struct Gate {
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
    std::optional<std::chrono::system_clock::time_point> first_arrival;
  };
  std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
};

}  // namespace standin
