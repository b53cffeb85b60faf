// One authenticated request for the signed-in user's agenda.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "agenda/request.h"
#include "fw/app.h"
#include "fw/runtime.h"
#include "url/url.h"

namespace shell {

// The whole exchange, from connecting until the body has been read.
inline constexpr std::chrono::seconds kAgendaRequestTimeout{20};

// Runtime task: the session, then one GET for today's local day window on a client of its own.
// Without a session nothing is sent and the outcome is signed out.
fw::rt::Task<agenda::AgendaFetchOutcome> fetch_agenda(fw::AppHandle app);

// The same with the session already known.
fw::rt::Task<agenda::AgendaFetchOutcome> fetch_agenda_with_session(url::Url origin, std::optional<std::string> session);

}  // namespace shell
