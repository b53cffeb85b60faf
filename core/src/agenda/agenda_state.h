// The agenda part of the shell's state, kept behind the agenda lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "agenda/date_time.h"
#include "agenda/records.h"
#include "tray/tray_menu.h"

namespace agenda {

// The outcome of the last agenda fetch.
enum class AgendaStatus : std::uint8_t {
  Loading = 0,    // no fetch has completed yet
  Ok = 1,         // the last fetch loaded an agenda
  SignedOut = 2,  // the last fetch found no session or was refused
  Error = 3,      // the last fetch failed
};

// "Loading", "Ok", "SignedOut" or "Error".
std::string_view agenda_status_name(AgendaStatus status);

struct AgendaState {
  std::vector<tray::TrayMenuEntry> menu_rows;  // the rows last set on the tray
  std::optional<DesktopAgenda> agenda;         // last loaded; cleared when signed out
  std::unordered_set<std::string> reminded;    // reminder keys already posted
  std::optional<UtcInstant> updated_at;        // time of the last successful fetch
  bool refreshing = false;                     // a refresh is in flight
  bool session_changed = false;                // the session changed during that refresh
  AgendaStatus status = AgendaStatus::Loading;
};

}  // namespace agenda
