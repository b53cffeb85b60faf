// The service's agenda records and their decoders.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "agenda/date_time.h"
#include "agenda/record_decoding.h"

namespace agenda {

// Fields are in declaration order: the order of a record's array form and the order in which
// absent required fields are reported.

struct AgendaArtist {
  std::string id;
  std::string name;
  bool operator==(const AgendaArtist&) const = default;
};

struct AgendaEvent {
  std::string artistId;
  std::string artistName;
  std::string eventId;
  std::string title;
  UtcInstant startsAt;
  UtcInstant endsAt;
  std::string adminUrl;
  std::optional<std::string> joinUrl;
  bool operator==(const AgendaEvent&) const = default;
};

struct AgendaLiveSession {
  std::string artistName;
  std::string eventId;
  std::string eventName;
  std::string adminUrl;
  bool operator==(const AgendaLiveSession&) const = default;
};

struct AgendaReplay {
  std::string artistName;
  std::string title;
  std::string status;
  std::optional<double> durationSeconds;
  std::optional<std::string> watchUrl;
  std::optional<std::string> settingsUrl;
  bool operator==(const AgendaReplay&) const = default;
};

struct DesktopAgenda {
  std::vector<AgendaArtist> artists;
  std::vector<AgendaLiveSession> liveNow;
  std::vector<AgendaEvent> upcoming;
  std::vector<AgendaReplay> todaysReplays;
  bool operator==(const DesktopAgenda&) const = default;
};

// Each decoder consumes the value: texts move out of it into the record. Any value gives a
// record or a failure text.
Decoded<DesktopAgenda> decode_desktop_agenda(nlohmann::json&& value);
Decoded<AgendaArtist> decode_agenda_artist(nlohmann::json&& value);
Decoded<AgendaEvent> decode_agenda_event(nlohmann::json&& value);
Decoded<AgendaLiveSession> decode_live_session(nlohmann::json&& value);
Decoded<AgendaReplay> decode_agenda_replay(nlohmann::json&& value);

}  // namespace agenda
