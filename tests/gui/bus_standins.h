// Peers of the shell on the session bus, for tests that need the desktop to misbehave: a
// session bus of the test's own, a notification server that answers or never does, a tray host,
// and a prober that times the tray menu's answers. Each stand-in runs on a thread of its own with
// its own bus connection, as another program would: the shell's UI thread (the test thread)
// never serves them.
#pragma once

#include <gio/gio.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace bus_test {

// A session bus of this test's own on which nothing can be started on demand, so no
// notification server or tray host runs until the test starts one. Point the process at it
// (DBUS_SESSION_BUS_ADDRESS) before anything in it uses the session bus.
class PrivateBus {
 public:
  PrivateBus();
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  const std::string& address() const { return address_; }
  // Sets DBUS_SESSION_BUS_ADDRESS to this bus; false when the bus did not start.
  bool use();

 private:
  std::filesystem::path config_;
  std::string address_;
  GSubprocess* daemon_ = nullptr;
  GDBusConnection* shared_ = nullptr;  // the process's shared connection, once used
};

// A connection of its own to the session bus named by DBUS_SESSION_BUS_ADDRESS, served by a
// thread of its own. Subclasses export their objects in `serve`, on that thread.
class BusPeer {
 public:
  virtual ~BusPeer();
  BusPeer(const BusPeer&) = delete;
  BusPeer& operator=(const BusPeer&) = delete;

  // Connects, owns `name` and exports the objects; false when any of it failed.
  bool start(const std::string& name);
  // Runs `job` on the peer's thread and waits for it.
  void run(const std::function<void(GDBusConnection*)>& job);

 protected:
  BusPeer() = default;
  virtual void serve(GDBusConnection* bus) = 0;
  void stop();
  std::mutex mutex_;  // guards what the subclasses record

 private:
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  std::thread thread_;
};

// A notification server. Answering, it records every notification and advertises
// `capabilities`; refusing, it answers every Notify with an error; hung, it takes every call and
// answers none of them.
class NotificationServer : public BusPeer {
 public:
  enum class Mode { answers, refuses, hangs };
  struct Shown {
    std::string summary;
    std::string body;
    bool operator==(const Shown&) const = default;
  };
  explicit NotificationServer(Mode mode, std::vector<std::string> capabilities = {"body"});
  ~NotificationServer() override;

  void set_mode(Mode mode);
  // Answers, late, the calls a hung server took, as an answering server would have.
  void answer_held();
  std::vector<Shown> shown();
  // Calls that arrived, answered or not (GetCapabilities and Notify alike).
  int calls();

 private:
  void serve(GDBusConnection* bus) override;
  static void on_call(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* parameters,
                      GDBusMethodInvocation* invocation, gpointer data);
  Mode mode_;
  std::vector<std::string> capabilities_;
  std::vector<Shown> shown_;
  std::vector<GDBusMethodInvocation*> unanswered_;
  int calls_ = 0;
};

// A tray host's watcher: takes RegisterStatusNotifierItem and records who registered what.
class TrayHost : public BusPeer {
 public:
  struct Item {
    std::string sender;
    std::string path;
  };
  TrayHost() = default;
  ~TrayHost() override;
  std::vector<Item> items();

 private:
  void serve(GDBusConnection* bus) override;
  static void on_call(GDBusConnection*, const char* sender, const char*, const char*, const char* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data);
  static GVariant* on_get(GDBusConnection*, const char*, const char*, const char*, const char* name, GError**,
                          gpointer data);
  std::vector<Item> items_;
};

// Asks the tray menu at (`destination`, `path`) for its layout over and over from a thread of
// its own, and keeps the longest wait for an answer (an unanswered call counts as its time-out).
class LayoutProber {
 public:
  LayoutProber(std::string destination, std::string path);
  ~LayoutProber();
  std::chrono::milliseconds longest();
  int answers();

 private:
  std::atomic<bool> stopping_ = false;
  std::mutex mutex_;
  std::chrono::milliseconds longest_{0};
  int answers_ = 0;
  std::thread thread_;
};

}  // namespace bus_test
