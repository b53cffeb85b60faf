// The moment a page has finished loading, seen from the service that serves
// it: the content page is served with a script that, from the window's load
// event, requests /onload. Both programs under test load the same page from
// the same service, so the beacon's small delay after the load event is the
// same for both, and neither program needs to be changed or watched.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "standin_service.h"

namespace bench {

using Clock = std::chrono::steady_clock;

inline constexpr std::string_view kContentPath = "/dashboard";

// The stand-in's dashboard with the beacon before the end of its body.
std::string page_with_load_beacon(std::string_view page);

class LoadBeacon {
 public:
  // Serves kContentPath with the beacon and answers the beacon's request.
  explicit LoadBeacon(standin::Service& service);
  ~LoadBeacon();  // stops watching the service's requests
  LoadBeacon(const LoadBeacon&) = delete;
  LoadBeacon& operator=(const LoadBeacon&) = delete;

  // Forgets the times seen so far, ready for the next program.
  void arm();

  // When the content page was first requested since arm().
  std::optional<Clock::time_point> page_requested() const;

  // When the agenda was first requested since arm(), and whether that request was signed in.
  struct AgendaRequest {
    Clock::time_point at;
    bool signed_in = false;
  };
  std::optional<AgendaRequest> agenda_requested() const;

  // When the page first reported its load since arm(); nothing if `deadline`
  // passes or `gave_up` says the program is gone.
  std::optional<Clock::time_point> wait_for_load(Clock::time_point deadline, const std::function<bool()>& gave_up);

 private:
  void record_page_request();
  void record_load();

  standin::Service& service_;
  mutable std::mutex mutex_;
  std::condition_variable loaded_;
  std::optional<Clock::time_point> page_requested_;
  std::optional<Clock::time_point> load_finished_;
  std::optional<AgendaRequest> agenda_requested_;
};

}  // namespace bench
