/*
 * Times a page load from the server's side. The constructor serves the dashboard page with a small
 * script added, and that script requests a second path once the load event fires; the arrival of
 * that request is the load time. Request handlers store the first time of each kind under mutex_,
 * while wait_for_load blocks on another thread until the load is recorded. arm clears the times,
 * so it must run before each program is started.
 */
#include "load_beacon.h"

#include "pages.h"

namespace bench {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kBeaconPath = "/onload";

// A fetch started from the load event: the request leaves as soon as the
// event is dispatched, which is when the engine reports the load finished.
constexpr std::string_view kBeaconScript =
    "<script>window.addEventListener('load', () => { fetch('/onload', {cache: 'no-store'}); });</script>\n";

// Limits how long the exit of a program can go unnoticed, since nothing notifies the condition
// variable of that.
constexpr auto kAliveCheckInterval = 50ms;

}  // namespace

std::string page_with_load_beacon(std::string_view page) {
  std::string html(page);
  // The last closing tag is taken, as the same text may occur earlier, in a script for example. A
  // page without one gets the script at its end.
  const std::size_t body_end = html.rfind("</body>");
  html.insert(body_end == std::string::npos ? html.size() : body_end, kBeaconScript);
  return html;
}

LoadBeacon::LoadBeacon(standin::Service& service) : service_(service) {
  const auto dashboard = standin::pages::fixed_page(kContentPath);
  std::string page = page_with_load_beacon(dashboard ? *dashboard : "<!doctype html><title>Dashboard</title>");
  service.on_get(std::string(kContentPath), [this, page](const httplib::Request&, httplib::Response& response) {
    record_page_request();
    response.set_content(page, "text/html; charset=utf-8");
  });
  service.set_request_observer([this](const standin::LoggedRequest& request) {
    if (request.path != standin::kAgendaPath) return;
    // The time is read before the lock is taken, so waiting for the mutex does not add to it.
    const auto now = Clock::now();
    const std::lock_guard lock(mutex_);
    if (!agenda_requested_) agenda_requested_ = AgendaRequest{now, request.authorization.has_value()};
  });
  service.on_get(std::string(kBeaconPath), [this](const httplib::Request&, httplib::Response& response) {
    record_load();
    response.status = 204;
  });
}

LoadBeacon::~LoadBeacon() { service_.set_request_observer({}); }

void LoadBeacon::arm() {
  const std::lock_guard lock(mutex_);
  page_requested_.reset();
  load_finished_.reset();
  agenda_requested_.reset();
}

std::optional<Clock::time_point> LoadBeacon::page_requested() const {
  const std::lock_guard lock(mutex_);
  return page_requested_;
}

std::optional<LoadBeacon::AgendaRequest> LoadBeacon::agenda_requested() const {
  const std::lock_guard lock(mutex_);
  return agenda_requested_;
}

// Gives the recorded load time, or nothing if the deadline passes or gave_up returns true first.
std::optional<Clock::time_point> LoadBeacon::wait_for_load(Clock::time_point deadline,
                                                           const std::function<bool()>& gave_up) {
  std::unique_lock lock(mutex_);
  while (!load_finished_ && Clock::now() < deadline) {
    loaded_.wait_for(lock, kAliveCheckInterval);
    if (load_finished_) break;
    // gave_up runs without the lock, so a handler can record the load meanwhile. Such a load is
    // still returned, even if the program is gone by then.
    lock.unlock();
    const bool gone = gave_up();
    lock.lock();
    if (gone) break;
  }
  return load_finished_;
}

void LoadBeacon::record_page_request() {
  const auto now = Clock::now();
  const std::lock_guard lock(mutex_);
  if (!page_requested_) page_requested_ = now;
}

void LoadBeacon::record_load() {
  const auto now = Clock::now();
  {
    const std::lock_guard lock(mutex_);
    // Later load events, as after a reload, leave the first time in place.
    if (load_finished_) return;
    load_finished_ = now;
  }
  loaded_.notify_all();
}

}  // namespace bench
