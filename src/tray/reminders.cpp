#include "tray/reminders.h"

#include <chrono>
#include <cstdio>

#include "agenda/model.h"
#include "fw/notify.h"
#include "state/shell.h"

namespace shell {

std::vector<ReminderItem> reminder_items(const std::vector<const agenda::AgendaEvent*>& due) {
  std::vector<ReminderItem> items;
  items.reserve(due.size());
  for (const agenda::AgendaEvent* event : due) {
    items.push_back({agenda::reminder_key(*event), event->title, event->artistName});
  }
  return items;
}

void post_due_reminders(const fw::AppHandle& app) {
  Shell& shell = get_shell_state(app);
  std::vector<ReminderItem> items;
  {
    auto state = shell.agenda_state.lock();
    agenda::UtcInstant now = agenda::utc_instant(std::chrono::system_clock::now());
    const agenda::DesktopAgenda* shown = state->agenda ? &*state->agenda : nullptr;
    items = reminder_items(agenda::due_reminders(shown, now, state->reminded));
    // Marked before any is shown, so no tick that follows closely shows one twice.
    for (const auto& item : items) state->reminded.insert(item.key);
  }
  // The service is asked without waiting: a notification server that hangs must not hold up
  // the UI thread. The answer comes back here later; a failure takes the mark back.
  for (auto& item : items) {
    std::string title = "Starting in 5 minutes: " + item.title;
    std::string body = item.artist_name;
    fw::post_notification(std::move(title), std::move(body), [app, item = std::move(item)](auto posted) {
      if (posted) return;
      std::fprintf(stderr, "shell: could not post the reminder for %s: %s\n", item.title.c_str(), posted.error().c_str());
      get_shell_state(app).agenda_state.lock()->reminded.erase(item.key);
    });
  }
}

}  // namespace shell
