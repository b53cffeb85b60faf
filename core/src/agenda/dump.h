// The agenda dump: what the tray would show, as one JSON object for scripts.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agenda/agenda_state.h"
#include "agenda/date_time.h"
#include "agenda/records.h"
#include "tray/tray_menu.h"

namespace agenda {

// RFC 3339 in UTC with "Z"; the fraction of a second left out when zero, else 3, 6 or 9
// digits, the fewest that hold it exactly.
std::string format_rfc3339_utc(UtcInstant instant);

// Records as key-ordered JSON objects with every field present (absent optionals as null).
nlohmann::json serialize_desktop_agenda(const DesktopAgenda& agenda);
nlohmann::json serialize_agenda_artist(const AgendaArtist& artist);
nlohmann::json serialize_agenda_event(const AgendaEvent& event);
nlohmann::json serialize_live_session(const AgendaLiveSession& session);
nlohmann::json serialize_agenda_replay(const AgendaReplay& replay);

// "> label" for a row that can be chosen, "  label" for a disabled one, "---" for a separator.
std::vector<std::string> menu_rows_as_text(const std::vector<tray::TrayMenuEntry>& rows);

// The dump's object for a fetch that gave `status` (Ok or SignedOut) and `agenda` (none when
// signed out), read at `now`, the rows stamped as updated at `updated_at`.
nlohmann::json agenda_dump_object(AgendaStatus status, const DesktopAgenda* agenda, const LocalDateTime& now,
                                  UtcInstant updated_at, bool icon_loaded);

// Pretty JSON: two blanks a level, UTF-8 unescaped, followed by one line end.
std::string agenda_dump_text(const nlohmann::json& object);

}  // namespace agenda
