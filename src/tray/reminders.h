// Desktop notifications five minutes before each event of the agenda.
#pragma once

#include <string>
#include <vector>

#include "agenda/records.h"
#include "fw/app.h"

namespace shell {

struct ReminderItem {
  std::string key;
  std::string title;
  std::string artist_name;
};

std::vector<ReminderItem> reminder_items(const std::vector<const agenda::AgendaEvent*>& due);

// UI thread: marks the due reminders as posted, then posts them without waiting for the
// notification server; a reminder that could not be shown (refused, or no answer within the
// bus's time-out) is unmarked when that is known, so a later tick tries it again while its
// event is still ahead.
void post_due_reminders(const fw::AppHandle& app);

}  // namespace shell
