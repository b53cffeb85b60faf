/*
 * Ties the agenda's records to their JSON form. Each record has a table of its fields, and each
 * decode function hands its table to decode_record. The agenda's own table names the element
 * decoders of its lists, so decoding runs from the whole agenda down to single fields, and the
 * first failure ends it and becomes the result.
 */
#include "agenda/records.h"

namespace agenda {
namespace {

// No table here uses `defaulted`, so a record in array form needs exactly as many elements as its
// table has rows.
constexpr auto required = Presence::required;
constexpr auto optional = Presence::optional;

// Row order is the element order of the array form. The count must match the rows: more rows do
// not compile, while fewer leave entries with an empty key and a null decoder.
const RecordShape<AgendaArtist, 2> artist_shape{
    "struct AgendaArtist",
    {{
        field<&AgendaArtist::id, decode_text>("id", required),
        field<&AgendaArtist::name, decode_text>("name", required),
    }}};

// Only `joinUrl` may be absent or null. That the end follows the start is not checked.
const RecordShape<AgendaEvent, 8> event_shape{
    "struct AgendaEvent",
    {{
        field<&AgendaEvent::artistId, decode_text>("artistId", required),
        field<&AgendaEvent::artistName, decode_text>("artistName", required),
        field<&AgendaEvent::eventId, decode_text>("eventId", required),
        field<&AgendaEvent::title, decode_text>("title", required),
        field<&AgendaEvent::startsAt, decode_date_time>("startsAt", required),
        field<&AgendaEvent::endsAt, decode_date_time>("endsAt", required),
        field<&AgendaEvent::adminUrl, decode_text>("adminUrl", required),
        field<&AgendaEvent::joinUrl, decode_optional_text>("joinUrl", optional),
    }}};

// `eventId` is what upcoming_not_live compares to keep a live event out of the upcoming ones.
const RecordShape<AgendaLiveSession, 4> live_session_shape{
    "struct AgendaLiveSession",
    {{
        field<&AgendaLiveSession::artistName, decode_text>("artistName", required),
        field<&AgendaLiveSession::eventId, decode_text>("eventId", required),
        field<&AgendaLiveSession::eventName, decode_text>("eventName", required),
        field<&AgendaLiveSession::adminUrl, decode_text>("adminUrl", required),
    }}};

// Any status text decodes; replay_status_text shows unknown ones as "No recording".
const RecordShape<AgendaReplay, 6> replay_shape{
    "struct AgendaReplay",
    {{
        field<&AgendaReplay::artistName, decode_text>("artistName", required),
        field<&AgendaReplay::title, decode_text>("title", required),
        field<&AgendaReplay::status, decode_text>("status", required),
        field<&AgendaReplay::durationSeconds, decode_optional_f64>("durationSeconds", optional),
        field<&AgendaReplay::watchUrl, decode_optional_text>("watchUrl", optional),
        field<&AgendaReplay::settingsUrl, decode_optional_text>("settingsUrl", optional),
    }}};

// An empty list must still be sent as one: an absent key or a null fails, and so does the whole
// agenda when one element is bad.
const RecordShape<DesktopAgenda, 4> agenda_shape{
    "struct DesktopAgenda",
    {{
        field<&DesktopAgenda::artists, decode_list<decode_agenda_artist>>("artists", required),
        field<&DesktopAgenda::liveNow, decode_list<decode_live_session>>("liveNow", required),
        field<&DesktopAgenda::upcoming, decode_list<decode_agenda_event>>("upcoming", required),
        field<&DesktopAgenda::todaysReplays, decode_list<decode_agenda_replay>>("todaysReplays",
                                                                                required),
    }}};

}  // namespace

Decoded<DesktopAgenda> decode_desktop_agenda(nlohmann::json&& value) {
  // A nlohmann object holds each key once, in sorted order, so no duplicate is seen here, and of
  // two bad fields the alphabetically first is reported.
  return decode_record(std::move(value), agenda_shape);
}

Decoded<AgendaArtist> decode_agenda_artist(nlohmann::json&& value) {
  return decode_record(std::move(value), artist_shape);
}

Decoded<AgendaEvent> decode_agenda_event(nlohmann::json&& value) {
  return decode_record(std::move(value), event_shape);
}

Decoded<AgendaLiveSession> decode_live_session(nlohmann::json&& value) {
  return decode_record(std::move(value), live_session_shape);
}

Decoded<AgendaReplay> decode_agenda_replay(nlohmann::json&& value) {
  return decode_record(std::move(value), replay_shape);
}

}  // namespace agenda
