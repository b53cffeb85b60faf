/*
 * Maps each agenda status to the fixed text the dump prints; a value outside the enum reads as
 * Loading.
 */
#include "agenda/agenda_state.h"

namespace agenda {

std::string_view agenda_status_name(AgendaStatus status) {
  switch (status) {
    case AgendaStatus::Loading: return "Loading";
    case AgendaStatus::Ok: return "Ok";
    case AgendaStatus::SignedOut: return "SignedOut";
    case AgendaStatus::Error: return "Error";
  }
  return "Loading";
}

}  // namespace agenda
