#include "agenda/fetch.h"

#include <utility>

#include "agenda/session.h"
#include "fw/http.h"
#include "state/shell.h"

namespace shell {
namespace {

fw::rt::Task<std::expected<fw::http::Response, std::string>> perform_on_pool(fw::http::Request request) {
  return fw::rt::run_blocking([request = std::move(request)] { return fw::http::perform(request); });
}

}  // namespace

fw::rt::Task<agenda::AgendaFetchOutcome> fetch_agenda(fw::AppHandle app) {
  // Every awaited task is built in a statement of its own: GCC 12 mishandles temporaries
  // that live across a co_await.
  auto acquiring = acquire_session(app);
  std::optional<std::string> session = co_await std::move(acquiring);
  auto fetching = fetch_agenda_with_session(get_shell_state(app).config.origin, std::move(session));
  co_return co_await std::move(fetching);
}

fw::rt::Task<agenda::AgendaFetchOutcome> fetch_agenda_with_session(url::Url origin, std::optional<std::string> session) {
  if (!session) co_return agenda::AgendaSignedOut{};
  fw::http::Request request;
  request.url = agenda::agenda_request_url(origin, agenda::utc_instant(std::chrono::system_clock::now()));
  request.headers = {{"Authorization", "Bearer " + *session}, {"Accept", "application/json"}};
  request.timeout = kAgendaRequestTimeout;
  // A refused session is decided at the head: what the service says about it, however large or
  // slow, is never waited for.
  request.on_head = [](long status) { return status != 401 && status != 403; };
  session.reset();
  auto performing = perform_on_pool(std::move(request));
  auto response = co_await std::move(performing);
  if (!response) co_return agenda::AgendaFailed{std::move(response.error())};
  co_return agenda::classify_agenda_answer(response->status, response->body);
}

}  // namespace shell
