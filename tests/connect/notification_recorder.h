// A session bus of the test's own with a notification service on it that records what it is
// sent, so a test sees the notifications of its own shell and no other test's.
#pragma once

#include <gio/gio.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace notify_test {

struct Notification {
  std::string app_name;
  std::string summary;
  std::string body;
};

class NotificationRecorder {
 public:
  // Starts a private dbus-daemon, points DBUS_SESSION_BUS_ADDRESS at it (so it must run
  // before anything opens the session bus) and serves org.freedesktop.Notifications there
  // from the default main context. `ok()` tells whether all of that worked.
  NotificationRecorder();
  ~NotificationRecorder();
  NotificationRecorder(const NotificationRecorder&) = delete;
  NotificationRecorder& operator=(const NotificationRecorder&) = delete;

  bool ok() const { return owned_; }
  const std::string& error() const { return error_; }
  std::vector<Notification> received() const;

 private:
  static void on_method_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
                             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);

  GPid daemon_pid_ = 0;
  GDBusConnection* connection_ = nullptr;
  guint registration_ = 0;
  bool owned_ = false;
  std::string error_;
  mutable std::mutex mutex_;
  std::vector<Notification> received_;
};

}  // namespace notify_test
