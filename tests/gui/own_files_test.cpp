// The shell's own folders in a hostile place, with the real program: a link to a device or to
// another folder, a file, another user's folder, a read-only home, a full disk, a file-size
// limit, a damaged cookie store. The shell touches nothing that is not its own, keeps the
// sign-in for the run in memory when it cannot keep it on disk, and says so: one line on
// standard error and one desktop notice.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "fw/notify.h"
#include "navigation_support.h"
#include "plan/last_url.h"

namespace shell {
namespace {

using namespace std::chrono_literals;
using testing::pump_until;
using testing::wait_for_page;

constexpr const char* kNotices = "org.freedesktop.Notifications";
constexpr const char* kSentinelNotice = "the test's own notice";

// A session bus of the test's own with a notification service that records every notice, so
// that a notice counts as shown only when it reached the service.
class NoticeRecorder {
 public:
  NoticeRecorder() {
    config_ = std::filesystem::temp_directory_path() / ("own-files-bus-" + std::to_string(::getpid()) + ".conf");
    std::ofstream(config_) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                              " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                              "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen>"
                              "<policy context=\"default\"><allow send_destination=\"*\"/><allow receive_sender=\"*\"/>"
                              "<allow own=\"*\"/></policy></busconfig>\n";
    const std::string config_arg = "--config-file=" + config_.string();
    const char* argv[] = {"dbus-daemon", "--nofork", "--print-address=1", config_arg.c_str(), nullptr};
    daemon_ = g_subprocess_newv(argv, G_SUBPROCESS_FLAGS_STDOUT_PIPE, nullptr);
    if (!daemon_) return;
    g_autoptr(GDataInputStream) lines = g_data_input_stream_new(g_subprocess_get_stdout_pipe(daemon_));
    g_autofree char* line = g_data_input_stream_read_line(lines, nullptr, nullptr, nullptr);
    if (!line) return;
    address_ = line;
    connection_ = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (!connection_) return;
    static const char* kInterface =
        "<node><interface name='org.freedesktop.Notifications'>"
        "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
        "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
        "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
        "<arg type='u' direction='out'/></method>"
        "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
        "<method name='GetServerInformation'><arg type='s' direction='out'/><arg type='s' direction='out'/>"
        "<arg type='s' direction='out'/><arg type='s' direction='out'/></method>"
        "<method name='CloseNotification'><arg type='u' direction='in'/></method>"
        "</interface></node>";
    g_autoptr(GDBusNodeInfo) node = g_dbus_node_info_new_for_xml(kInterface, nullptr);
    static const GDBusInterfaceVTable vtable{&NoticeRecorder::on_call, nullptr, nullptr, {}};
    g_dbus_connection_register_object(connection_, "/org/freedesktop/Notifications", node->interfaces[0], &vtable,
                                      this, nullptr, nullptr);
    // Every connection to this bus, as the bus announces it. The bus sends a connection's
    // messages on before it announces that the connection closed, so once a shell's connections
    // are gone, every notice it sent has been recorded. The match is in place before the name
    // is asked for below, and so before any shell connects.
    own_name_ = g_dbus_connection_get_unique_name(connection_);
    owners_subscription_ = g_dbus_connection_signal_subscribe(
        connection_, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus",
        nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &NoticeRecorder::on_owner_changed, this, nullptr);
    g_autoptr(GVariant) owned = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", kNotices, 4u /* do not queue */), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000,
        nullptr, nullptr);
    ready_ = owned != nullptr;
  }
  ~NoticeRecorder() {
    if (connection_ && owners_subscription_) g_dbus_connection_signal_unsubscribe(connection_, owners_subscription_);
    if (connection_) g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_clear_object(&connection_);
    if (daemon_) g_subprocess_force_exit(daemon_);
    g_clear_object(&daemon_);
    std::filesystem::remove(config_);
  }
  bool ready() const { return ready_; }
  const std::string& address() const { return address_; }
  // The titles (summaries) of the notices shown so far.
  std::vector<std::string> titles() const {
    std::lock_guard lock(mutex_);
    return titles_;
  }
  // Whether every notice that was begun has been shown: a poster asks for the capabilities
  // first, then sends the notice.
  bool none_on_the_way() const {
    std::lock_guard lock(mutex_);
    return asked_ == titles_.size();
  }
  // Waits until no other connection to the bus is left: called once the shell has ended, after
  // it every notice the shell sent is among titles().
  ::testing::AssertionResult wait_until_alone() {
    if (pump_until([&] { return peers_.empty(); })) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "still on the bus: " << ::testing::PrintToString(peers_);
  }

 private:
  static void on_call(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* parameters,
                      GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<NoticeRecorder*>(data);
    const std::string_view name = method;
    if (name == "Notify") {
      const char* summary = nullptr;
      g_variant_get_child(parameters, 3, "&s", &summary);
      std::lock_guard lock(self->mutex_);
      self->titles_.emplace_back(summary ? summary : "");
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", static_cast<guint32>(self->titles_.size())));
    } else if (name == "GetCapabilities") {
      {
        std::lock_guard lock(self->mutex_);
        ++self->asked_;
      }
      const char* none[] = {nullptr};
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", none));
    } else if (name == "GetServerInformation") {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "recorder", "test", "1", "1.2"));
    } else {
      g_dbus_method_invocation_return_value(invocation, nullptr);
    }
  }

  static void on_owner_changed(GDBusConnection*, const char*, const char*, const char*, const char*,
                               GVariant* parameters, gpointer data) {
    auto* self = static_cast<NoticeRecorder*>(data);
    const char* name = nullptr;
    const char* old_owner = nullptr;
    const char* new_owner = nullptr;
    g_variant_get(parameters, "(&s&s&s)", &name, &old_owner, &new_owner);
    if (name[0] != ':' || self->own_name_ == name) return;  // a connection's own name only
    if (*new_owner) {
      self->peers_.insert(name);
    } else {
      self->peers_.erase(name);
    }
  }

  std::filesystem::path config_;
  std::string address_;
  std::string own_name_;
  guint owners_subscription_ = 0;
  std::set<std::string> peers_;
  GSubprocess* daemon_ = nullptr;
  GDBusConnection* connection_ = nullptr;
  bool ready_ = false;
  mutable std::mutex mutex_;
  std::vector<std::string> titles_;
  std::size_t asked_ = 0;  // capability questions, one for each notice begun
};

// The real program in a process of its own, its standard error read as it comes.
class ShellProcess {
 public:
  ShellProcess(gchar** env, std::optional<rlim_t> file_size_limit) : file_size_limit_(file_size_limit) {
    gchar* argv[] = {const_cast<gchar*>(BRANNOWICK_SHELL_PATH), nullptr};
    g_autoptr(GError) error = nullptr;
    int err_fd = -1;
    started_ = g_spawn_async_with_pipes(nullptr, argv, env, G_SPAWN_DO_NOT_REAP_CHILD, &ShellProcess::in_child, this,
                                        &pid_, nullptr, nullptr, &err_fd, &error);
    if (!started_) {
      start_error_ = error ? error->message : "?";
      return;
    }
    reader_ = std::thread([this, err_fd] { read_until_closed(err_fd); });
  }
  ~ShellProcess() { stop(); }
  bool started() const { return started_; }
  const std::string& start_error() const { return start_error_; }

  std::string errors() const {
    std::lock_guard lock(mutex_);
    return errors_;
  }
  void stop() {
    if (started_) {
      ::kill(pid_, SIGTERM);
      // A shell that does not end on SIGTERM is a fault of its own; the test still ends.
      const auto give_up = std::chrono::steady_clock::now() + 10s;
      while (::waitpid(pid_, nullptr, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > give_up) {
          ADD_FAILURE() << "the shell did not end on SIGTERM";
          ::kill(pid_, SIGKILL);
          ::waitpid(pid_, nullptr, 0);
          break;
        }
        std::this_thread::sleep_for(10ms);
      }
      g_spawn_close_pid(pid_);
      started_ = false;
    }
    stopping_ = true;
    if (reader_.joinable()) reader_.join();
  }

 private:
  static void in_child(gpointer data) {
    auto* self = static_cast<ShellProcess*>(data);
    if (self->file_size_limit_) {
      rlimit limit{*self->file_size_limit_, *self->file_size_limit_};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
  }
  // The engine's processes hold the pipe a little longer than the shell: once the shell has
  // ended, what they still write is not waited for.
  void read_until_closed(int fd) {
    char buffer[4096];
    std::optional<std::chrono::steady_clock::time_point> stopped;
    for (;;) {
      if (stopping_ && !stopped) stopped = std::chrono::steady_clock::now();
      if (stopped && std::chrono::steady_clock::now() - *stopped > 2s) break;
      pollfd watched{fd, POLLIN, 0};
      int ready = ::poll(&watched, 1, 100);
      if (ready == 0) {
        if (stopping_) break;
        continue;
      }
      ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      std::lock_guard lock(mutex_);
      errors_.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
  }

  std::optional<rlim_t> file_size_limit_;
  GPid pid_ = 0;
  bool started_ = false;
  std::string start_error_;
  std::thread reader_;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::string errors_;
};

mode_t mode_of(const std::filesystem::path& path) {
  struct stat seen {};
  return ::stat(path.c_str(), &seen) == 0 ? seen.st_mode : 0;
}

std::size_t count_lines_with(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) count += line.find(part) != std::string::npos;
  return count;
}

bool can_mount() {
  static const bool allowed = [] {
    auto probe = std::filesystem::temp_directory_path() / ("own-files-mount-probe-" + std::to_string(::getpid()));
    std::filesystem::create_directories(probe);
    bool mounted = ::mount("tmpfs", probe.c_str(), "tmpfs", 0, "size=64k") == 0;
    if (mounted) ::umount(probe.c_str());
    std::filesystem::remove(probe);
    return mounted;
  }();
  return allowed;
}

// The service signs the user in at the first visit of the home page, and every page after
// records the session cookie it was sent: the sign-in works in the run when the next page
// sends it, and lasted to the next run when its first home page does.
class SignInFixture : public testing::ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    place_ = std::filesystem::path(data_dir().string() + "-place");
    std::filesystem::remove_all(place_);
    std::filesystem::create_directories(place_);
    service().on_get("/dashboard", [this](const httplib::Request& request, httplib::Response& response) {
      const std::string cookie = request.get_header_value("Cookie");
      record("dashboard", cookie);
      if (cookie.empty()) {
        response.set_header("Set-Cookie", "session=" + service().session_token() + "; Max-Age=2592000; Path=/; HttpOnly");
        response.set_redirect("/session-check?from=first", 302);
        return;
      }
      response.set_content("<!doctype html><title>Home</title><p>home", "text/html");
    });
    service().on_get("/session-check", [this](const httplib::Request& request, httplib::Response& response) {
      const std::string from = request.get_param_value("from");
      record(from, request.get_header_value("Cookie"));
      // The first page goes on to a second, which must carry the session.
      const std::string next = from == "first" ? "<meta http-equiv=refresh content='0;url=/session-check?from=again'>" : "";
      response.set_content("<!doctype html><title>Session</title>" + next + "<p>checked", "text/html");
    });
  }
  void TearDown() override {
    shells_.clear();
    for (const auto& mount : mounts_) ::umount2(mount.c_str(), MNT_DETACH);
    // Made read-only or given away by the test: the test's own again before it goes.
    std::error_code ignored;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(place_, ignored)) {
      ::lchown(entry.path().c_str(), ::geteuid(), ::getegid());
      if (!entry.is_symlink()) std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                                            std::filesystem::perm_options::add, ignored);
    }
    testing::remove_folder(place_);
    ShellTest::TearDown();
  }

  void record(const std::string& from, const std::string& cookie) {
    std::lock_guard lock(mutex_);
    seen_.emplace_back(from, cookie);
  }
  // The cookies sent with the pages reached as `from`, in order.
  std::vector<std::string> cookies_from(const std::string& from) {
    std::lock_guard lock(mutex_);
    std::vector<std::string> found;
    for (const auto& [page, cookie] : seen_) {
      if (page == from) found.push_back(cookie);
    }
    return found;
  }
  // Every page asked for so far, with its cookie, in order.
  std::vector<std::pair<std::string, std::string>> pages_seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  std::string session_cookie() { return "session=" + service().session_token(); }

  bool mount_tmpfs(const std::filesystem::path& at, const std::string& options) {
    std::filesystem::create_directories(at);
    if (::mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) != 0) return false;
    mounts_.push_back(at);
    return true;
  }

  // The real program with the data folder (or, when none, its default under `home`), its
  // caches under the place, notices to `notices`.
  ShellProcess& launch(const std::optional<std::filesystem::path>& data, const std::filesystem::path& home,
                       const NoticeRecorder& notices, std::optional<rlim_t> file_size_limit = std::nullopt) {
    gchar** env = g_get_environ();
    env = g_environ_setenv(env, "HOME", home.c_str(), TRUE);
    env = g_environ_unsetenv(env, "XDG_CONFIG_HOME");
    env = g_environ_setenv(env, "XDG_CACHE_HOME", (place_ / "cache").c_str(), TRUE);
    env = data ? g_environ_setenv(env, "BRANNOWICK_DESKTOP_USER_DATA", data->c_str(), TRUE)
               : g_environ_unsetenv(env, "BRANNOWICK_DESKTOP_USER_DATA");
    env = g_environ_setenv(env, "DBUS_SESSION_BUS_ADDRESS", notices.address().c_str(), TRUE);
    shells_.push_back(std::make_unique<ShellProcess>(env, file_size_limit));
    g_strfreev(env);
    EXPECT_TRUE(shells_.back()->started()) << shells_.back()->start_error();
    return *shells_.back();
  }

  // Signed in at the home page, and the next page sent the session.
  ::testing::AssertionResult signed_in_for_the_run() {
    if (!pump_until([&] { return !cookies_from("again").empty(); })) {
      return ::testing::AssertionFailure() << "the second page was never asked for; the shell said:\n"
                                           << (shells_.empty() ? "" : shells_.back()->errors());
    }
    if (cookies_from("again").front() != session_cookie()) {
      return ::testing::AssertionFailure() << "the second page came with \"" << cookies_from("again").front() << "\"";
    }
    return ::testing::AssertionSuccess();
  }

  std::filesystem::path place_;
  std::vector<std::unique_ptr<ShellProcess>> shells_;

 private:
  std::vector<std::filesystem::path> mounts_;
  std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> seen_;
};

enum class Unusable { LinkToDevice, LinkToOtherUsersFolder, File, OtherUsersFolder, ReadOnlyHome, CacheIsALink };

class UnusableDataFolder : public SignInFixture, public ::testing::WithParamInterface<Unusable> {};

TEST_P(UnusableDataFolder, IsLeftAsItWasTheUserIsToldOnceAndTheSignInLastsTheRun) {
  NoticeRecorder notices;
  ASSERT_TRUE(notices.ready());
  const std::filesystem::path home = place_ / "home";
  std::filesystem::create_directories(home);
  std::optional<std::filesystem::path> data = place_ / "data";
  std::filesystem::path watched;  // what the folder's path leads to, which must not change
  std::string reason;
  std::string role = "its data folder";
  std::optional<std::filesystem::path> folder;  // the one named; none: the data folder
  switch (GetParam()) {
    case Unusable::LinkToDevice:
      // As root, a device node of the test's own: a mode change would show there and nowhere else.
      watched = place_ / "device";
      if (::geteuid() == 0) {
        ASSERT_EQ(::mknod(watched.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
        ASSERT_EQ(::chmod(watched.c_str(), 0666), 0);
      } else {
        watched = "/dev/null";
      }
      std::filesystem::create_symlink(watched, *data);
      reason = "is a symbolic link, not a folder";
      break;
    case Unusable::LinkToOtherUsersFolder:
      // A link to a folder of the user's own is used (see UsableDataFolder); one to anyone
      // else's is not.
      if (::geteuid() != 0) GTEST_SKIP() << "only root can make a folder of another user";
      watched = place_ / "elsewhere";
      std::filesystem::create_directories(watched);
      ASSERT_EQ(::chmod(watched.c_str(), 0777), 0);
      ASSERT_EQ(::chown(watched.c_str(), 65534, 65534), 0);
      std::filesystem::create_directory_symlink(watched, *data);
      reason = "is a symbolic link, not a folder";
      break;
    case Unusable::File:
      watched = *data;
      std::ofstream(*data) << "not a folder";
      ASSERT_EQ(::chmod(data->c_str(), 0644), 0);
      reason = "is not a folder";
      break;
    case Unusable::OtherUsersFolder:
      if (::geteuid() != 0) GTEST_SKIP() << "only root can make a folder of another user";
      watched = *data;
      std::filesystem::create_directories(*data);
      ASSERT_EQ(::chmod(data->c_str(), 0755), 0);
      ASSERT_EQ(::chown(data->c_str(), 65534, 65534), 0);
      reason = "belongs to another user";
      break;
    case Unusable::ReadOnlyHome:
      // The default folder under a home the user cannot write: as root only a read-only
      // mount is that; a user's own home can be made read-only by its mode.
      if (::geteuid() == 0) {
        if (!can_mount()) GTEST_SKIP() << "may not mount a read-only home";
        ASSERT_TRUE(mount_tmpfs(home, "size=64k,mode=0755"));
        ASSERT_EQ(::mount(nullptr, home.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
        reason = "cannot be created: Read-only file system";
      } else {
        ASSERT_EQ(::chmod(home.c_str(), 0555), 0);
        reason = "cannot be created: Permission denied";
      }
      watched = home;
      data = std::nullopt;
      break;
    case Unusable::CacheIsALink:
      watched = place_ / "elsewhere";
      std::filesystem::create_directories(watched);
      ASSERT_EQ(::chmod(watched.c_str(), 0755), 0);
      folder = place_ / "cache" / "example.brannowick.desktop";
      std::filesystem::create_directories(folder->parent_path());
      std::filesystem::create_directory_symlink(watched, *folder);
      reason = "is a symbolic link, not a folder";
      role = "its cache folder";
      break;
  }
  const mode_t before = mode_of(watched);
  ASSERT_NE(before, 0u);

  ShellProcess& shell = launch(data, home, notices);
  EXPECT_TRUE(signed_in_for_the_run());
  EXPECT_TRUE(pump_until([&] { return !notices.titles().empty(); })) << shell.errors();
  // Once the shell has ended and left the bus, everything the run said has been heard.
  shell.stop();
  EXPECT_TRUE(notices.wait_until_alone());

  EXPECT_EQ(mode_of(watched), before) << watched;
  if (std::filesystem::is_directory(watched)) {
    EXPECT_TRUE(std::filesystem::is_empty(watched)) << "something was written in " << watched;
  }
  if (GetParam() == Unusable::File) {
    std::ifstream in(watched);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "not a folder");
  }
  if (!folder) folder = data ? *data : home / ".config" / "example.brannowick.desktop";
  EXPECT_EQ(count_lines_with(shell.errors(), "shell: cannot keep the sign-in: " + folder->string() + " " + reason +
                                                 "; the sign-in is kept in memory for this run only"),
            1u)
      << shell.errors();
  EXPECT_EQ(notices.titles(), std::vector<std::string>{"Brannowick cannot keep you signed in: " + role + " " + reason});
}

INSTANTIATE_TEST_SUITE_P(InPlaceOfTheFolder, UnusableDataFolder,
                         ::testing::Values(Unusable::LinkToDevice, Unusable::LinkToOtherUsersFolder, Unusable::File,
                                           Unusable::OtherUsersFolder, Unusable::ReadOnlyHome, Unusable::CacheIsALink),
                         [](const auto& info) {
                           switch (info.param) {
                             case Unusable::LinkToDevice: return std::string("LinkToDevice");
                             case Unusable::LinkToOtherUsersFolder: return std::string("LinkToOtherUsersFolder");
                             case Unusable::File: return std::string("File");
                             case Unusable::OtherUsersFolder: return std::string("OtherUsersFolder");
                             case Unusable::ReadOnlyHome: return std::string("ReadOnlyHome");
                             case Unusable::CacheIsALink: return std::string("CacheIsALink");
                           }
                           return std::string();
                         });

// The data folder as users give it: made by the shell, one of their own with the mode they
// chose, or a link to one of their own (kept with their other files elsewhere). Each keeps the
// sign-in to the next run; only the folder the shell made is given mode 0700, and nothing is
// changed through a link.
enum class Usable { Created, ExistingOpenToReading, LinkToOwnFolder };

class UsableDataFolder : public SignInFixture, public ::testing::WithParamInterface<Usable> {};

TEST_P(UsableDataFolder, KeepsItsModeUnlessTheShellMadeItAndKeepsTheSignIn) {
  NoticeRecorder notices;
  ASSERT_TRUE(notices.ready());
  const std::filesystem::path home = place_ / "home";
  std::filesystem::create_directories(home);
  const std::filesystem::path data = place_ / "data";
  std::filesystem::path holder = data;  // the folder that really holds the files
  mode_t expected_mode = 0700;
  switch (GetParam()) {
    case Usable::Created:
      break;
    case Usable::ExistingOpenToReading:
      std::filesystem::create_directories(data);
      ASSERT_EQ(::chmod(data.c_str(), 0755), 0);
      expected_mode = 0755;
      break;
    case Usable::LinkToOwnFolder:
      holder = place_ / "dotfiles" / "brannowick";
      std::filesystem::create_directories(holder);
      ASSERT_EQ(::chmod(holder.c_str(), 0750), 0);
      std::filesystem::create_directory_symlink(holder, data);
      expected_mode = 0750;
      break;
  }

  ShellProcess& first = launch(data, home, notices);
  EXPECT_TRUE(signed_in_for_the_run());
  first.stop();
  EXPECT_EQ(count_lines_with(first.errors(), "cannot keep the sign-in"), 0u) << first.errors();
  EXPECT_EQ(mode_of(holder) & 07777, expected_mode) << holder;
  EXPECT_TRUE(std::filesystem::exists(holder / "cookies.sqlite")) << "the cookie store is not in " << holder;
  if (GetParam() == Usable::LinkToOwnFolder) {
    EXPECT_TRUE(std::filesystem::is_symlink(data));
  }

  // The next run is signed in at its first page.
  const std::size_t before = pages_seen().size();
  ShellProcess& second = launch(data, home, notices);
  ASSERT_TRUE(pump_until([&] { return pages_seen().size() > before; })) << second.errors();
  EXPECT_EQ(pages_seen()[before].second, session_cookie()) << "first page of the second run: " << pages_seen()[before].first;
  second.stop();
  EXPECT_TRUE(notices.wait_until_alone());
  EXPECT_EQ(count_lines_with(second.errors(), "cannot keep the sign-in"), 0u) << second.errors();
  EXPECT_EQ(mode_of(holder) & 07777, expected_mode) << holder;
  EXPECT_TRUE(notices.titles().empty()) << ::testing::PrintToString(notices.titles());
}

INSTANTIATE_TEST_SUITE_P(AsGiven, UsableDataFolder,
                         ::testing::Values(Usable::Created, Usable::ExistingOpenToReading, Usable::LinkToOwnFolder),
                         [](const auto& info) {
                           switch (info.param) {
                             case Usable::Created: return std::string("Created");
                             case Usable::ExistingOpenToReading: return std::string("ExistingOpenToReading");
                             case Usable::LinkToOwnFolder: return std::string("LinkToOwnFolder");
                           }
                           return std::string();
                         });

enum class NoRoom { FullFilesystem, FileSizeLimit };

class NoRoomForTheSignIn : public SignInFixture, public ::testing::WithParamInterface<NoRoom> {};

TEST_P(NoRoomForTheSignIn, IsSaidAndTheSignInStillLastsTheRun) {
  NoticeRecorder notices;
  ASSERT_TRUE(notices.ready());
  const std::filesystem::path data = place_ / "disk" / "data";
  std::optional<rlim_t> limit;
  std::string reason;
  if (GetParam() == NoRoom::FullFilesystem) {
    if (!can_mount()) GTEST_SKIP() << "may not mount a small filesystem";
    ASSERT_TRUE(mount_tmpfs(place_ / "disk", "size=256k,mode=0755"));
    std::filesystem::create_directories(data);
    // Filled to the last block.
    std::ofstream filler(place_ / "disk" / "filler", std::ios::binary);
    const std::string block(4096, 'x');
    while (filler.write(block.data(), block.size()) && filler.flush()) {
    }
    reason = "cannot be written: No space left on device";
  } else {
    std::filesystem::create_directories(data);
    // One page: the tray icon (a few hundred bytes) still fits, the cookie store does not.
    limit = 4096;
    reason = "cannot be written: File too large";
  }

  ShellProcess& shell = launch(data, place_ / "home", notices, limit);
  EXPECT_TRUE(signed_in_for_the_run());
  EXPECT_TRUE(pump_until([&] { return !notices.titles().empty(); })) << shell.errors();
  // Once the shell has ended and left the bus, everything the run said has been heard.
  shell.stop();
  EXPECT_TRUE(notices.wait_until_alone());
  EXPECT_EQ(count_lines_with(shell.errors(), "shell: cannot keep the sign-in: " + data.string() + " " + reason), 1u)
      << shell.errors();
  EXPECT_EQ(notices.titles(), std::vector<std::string>{"Brannowick cannot keep you signed in: its data folder " + reason});
  // The trial write left nothing behind.
  for (const auto& entry : std::filesystem::directory_iterator(data)) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".write-check")) << entry.path();
  }
}

INSTANTIATE_TEST_SUITE_P(OnTheDisk, NoRoomForTheSignIn, ::testing::Values(NoRoom::FullFilesystem, NoRoom::FileSizeLimit),
                         [](const auto& info) {
                           return std::string(info.param == NoRoom::FullFilesystem ? "FullFilesystem" : "FileSizeLimit");
                         });

enum class Damage { Truncated, Garbage };

class DamagedCookieStore : public SignInFixture, public ::testing::WithParamInterface<Damage> {};

// A cookie store as the engine's library keeps it, with enough rows to fill several pages.
std::string sound_store_bytes(const std::filesystem::path& scratch) {
  sqlite3* db = nullptr;
  sqlite3_open(scratch.c_str(), &db);
  sqlite3_exec(db,
               "CREATE TABLE moz_cookies (id INTEGER PRIMARY KEY, name TEXT, value TEXT, host TEXT, path TEXT, "
               "expiry INTEGER, lastAccessed INTEGER, isSecure INTEGER, isHttpOnly INTEGER, sameSite INTEGER);"
               "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 400) "
               "INSERT INTO moz_cookies (name, value, host, path) SELECT 'c' || i, hex(randomblob(64)), "
               "'127.0.0.1', '/' FROM n;",
               nullptr, nullptr, nullptr);
  sqlite3_close(db);
  std::ifstream in(scratch, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_P(DamagedCookieStore, IsMovedAsideAndTheNextSignInLastsToTheNextRun) {
  NoticeRecorder notices;
  ASSERT_TRUE(notices.ready());
  const std::filesystem::path data = place_ / "data";
  std::filesystem::create_directories(data);
  std::string damaged;
  if (GetParam() == Damage::Truncated) {
    const std::string sound = sound_store_bytes(place_ / "scratch.sqlite");
    ASSERT_GT(sound.size(), 8 * 4096u);
    damaged = sound.substr(0, sound.size() / 2);
  } else {
    for (int i = 0; i < 4096; ++i) damaged += static_cast<char>((i * 131 + 7) % 256);
  }
  std::ofstream(data / "cookies.sqlite", std::ios::binary) << damaged;
  const std::filesystem::path home = place_ / "home";

  {
    ShellProcess& first = launch(data, home, notices);
    EXPECT_TRUE(signed_in_for_the_run());
    EXPECT_TRUE(pump_until([&] { return !notices.titles().empty(); })) << first.errors();
    EXPECT_EQ(count_lines_with(first.errors(), "shell: cannot keep the sign-in: " + (data / "cookies.sqlite").string() +
                                                   " was damaged; it was moved aside to cookies.sqlite.corrupt-"),
              1u)
        << first.errors();
    first.stop();
    EXPECT_TRUE(notices.wait_until_alone());
  }
  const auto titles = notices.titles();
  EXPECT_EQ(titles.size(), 1u);
  EXPECT_TRUE(!titles.empty() && titles.front().starts_with("Brannowick cannot keep you signed in: its cookie store was damaged"))
      << ::testing::PrintToString(titles);
  std::vector<std::filesystem::path> aside;
  for (const auto& entry : std::filesystem::directory_iterator(data)) {
    if (entry.path().filename().string().starts_with("cookies.sqlite.corrupt-")) aside.push_back(entry.path());
  }
  ASSERT_EQ(aside.size(), 1u);
  std::ifstream kept(aside.front(), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), damaged) << "the damaged store is kept as it was";

  // The fresh store kept the sign-in: the next run is signed in at its first page, and says
  // nothing.
  // The first run ended as a Quit does and kept its last page: the second opens that one.
  const std::size_t before = pages_seen().size();
  ShellProcess& second = launch(data, home, notices);
  ASSERT_TRUE(pump_until([&] { return pages_seen().size() > before; })) << second.errors();
  EXPECT_EQ(pages_seen()[before].second, session_cookie()) << "first page of the second run: " << pages_seen()[before].first;
  second.stop();
  EXPECT_TRUE(notices.wait_until_alone());
  EXPECT_EQ(count_lines_with(second.errors(), "cannot keep the sign-in"), 0u) << second.errors();
  EXPECT_EQ(notices.titles().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(AtStartUp, DamagedCookieStore, ::testing::Values(Damage::Truncated, Damage::Garbage),
                         [](const auto& info) { return std::string(info.param == Damage::Truncated ? "Truncated" : "Garbage"); });

struct NotAFile {
  const char* name;
  const char* was;  // how the shell names it
  void (*place)(const std::filesystem::path& store, const std::filesystem::path& elsewhere);
};
void PrintTo(const NotAFile& c, std::ostream* os) { *os << c.name; }

class NotAFileInPlaceOfTheCookieStore : public SignInFixture, public ::testing::WithParamInterface<NotAFile> {};

// Something else where the cookie store belongs is named for what it is, not called damaged;
// it is moved aside like a damaged store, and of the copies set aside only the newest stays.
TEST_P(NotAFileInPlaceOfTheCookieStore, IsNamedForWhatItIsAndOnlyTheNewestCopyStays) {
  NoticeRecorder notices;
  ASSERT_TRUE(notices.ready());
  const std::filesystem::path data = place_ / "data";
  std::filesystem::create_directories(data);
  ASSERT_EQ(::chmod(data.c_str(), 0700), 0);
  // Copies an earlier run set aside, one with its journal.
  std::ofstream(data / "cookies.sqlite.corrupt-20200101T000000Z") << "older";
  std::ofstream(data / "cookies.sqlite.corrupt-20200101T000000Z-journal") << "older journal";
  std::ofstream(data / "cookies.sqlite.corrupt-20200202T000000Z-2") << "old";
  GetParam().place(data / "cookies.sqlite", place_ / "elsewhere");
  const std::string was = GetParam().was;

  ShellProcess& shell = launch(data, place_ / "home", notices);
  EXPECT_TRUE(pump_until([&] { return !notices.titles().empty(); })) << shell.errors();
  EXPECT_TRUE(signed_in_for_the_run());
  shell.stop();
  EXPECT_TRUE(notices.wait_until_alone());

  EXPECT_EQ(count_lines_with(shell.errors(), "shell: cannot keep the sign-in: " + (data / "cookies.sqlite").string() +
                                                 " " + was + "; it was moved aside to cookies.sqlite.corrupt-"),
            1u)
      << shell.errors();
  EXPECT_EQ(count_lines_with(shell.errors(), "damaged"), 0u) << shell.errors();
  const auto titles = notices.titles();
  ASSERT_EQ(titles.size(), 1u);
  EXPECT_TRUE(titles.front().starts_with("Brannowick cannot keep you signed in: its cookie store " + was + ";"))
      << titles.front();
  std::vector<std::filesystem::path> aside;
  for (const auto& entry : std::filesystem::directory_iterator(data)) {
    if (entry.path().filename().string().starts_with("cookies.sqlite.corrupt-")) aside.push_back(entry.path());
  }
  ASSERT_EQ(aside.size(), 1u) << ::testing::PrintToString(aside);
  EXPECT_NE(aside.front().filename().string().find("corrupt-20"), std::string::npos);
  EXPECT_EQ(aside.front().filename().string().find("corrupt-2020"), std::string::npos) << "an older copy stayed";
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, NotAFileInPlaceOfTheCookieStore,
    ::testing::Values(NotAFile{"DanglingLink", "was a symbolic link, not a file",
                               [](const std::filesystem::path& store, const std::filesystem::path& elsewhere) {
                                 std::filesystem::create_symlink(elsewhere / "cookies.sqlite", store);
                               }},
                      NotAFile{"NamedPipe", "was a named pipe, not a file",
                               [](const std::filesystem::path& store, const std::filesystem::path&) {
                                 ::mkfifo(store.c_str(), 0600);
                               }},
                      NotAFile{"Folder", "was a folder, not a file",
                               [](const std::filesystem::path& store, const std::filesystem::path&) {
                                 std::filesystem::create_directories(store);
                                 std::ofstream(store / "inside") << "x";
                               }}),
    [](const auto& info) { return std::string(info.param.name); });

// Saving the last page when the disk is full or the file cannot be replaced: the old file stays
// as it was, nothing is left beside it, and the failure is said the same way.
enum class SaveFails { FullFilesystem, RenameRefused };

class LastPageSave : public SignInFixture, public ::testing::WithParamInterface<SaveFails> {};

TEST_P(LastPageSave, ThatFailsLeavesTheOldFileAndIsSaid) {
  NoticeRecorder notices;
  ASSERT_TRUE(notices.ready());
  setenv("DBUS_SESSION_BUS_ADDRESS", notices.address().c_str(), 1);
  std::filesystem::path data = data_dir();
  const std::string old_file = R"({"url":")" + service().url("/titled") + R"("})";
  std::string reason;
  std::size_t notices_expected = 1;
  if (GetParam() == SaveFails::FullFilesystem) {
    if (!can_mount()) GTEST_SKIP() << "may not mount a small filesystem";
    data = place_ / "disk";
    ASSERT_TRUE(mount_tmpfs(data, "size=256k,mode=0700"));
    std::ofstream(data / plan::LAST_URL_FILE) << old_file;
    std::ofstream filler(data / "filler", std::ios::binary);
    const std::string block(4096, 'x');
    while (filler.write(block.data(), block.size()) && filler.flush()) {
    }
    setenv("BRANNOWICK_DESKTOP_USER_DATA", data.c_str(), 1);
    reason = "could not write it: No space left on device";
  } else {
    // A folder in place of the file: the new file cannot be renamed over it.
    std::filesystem::create_directories(data / plan::LAST_URL_FILE / "kept");
    reason = "could not put it in place: Is a directory";
  }

  ::testing::internal::CaptureStderr();
  start();
  auto app = handle();
  // The saved page on the full disk; with no file to read, home, which signs in and goes on.
  const bool opened =
      wait_for_page(app, "tab-1", GetParam() == SaveFails::FullFilesystem ? "/titled" : "/session-check?from=again");
  // The save and its notice, if any, are begun as the tab closes. The run's notice comes first
  // (on the full disk the start-up's); then a notice of the test's own, posted the same way,
  // reaches the service after any begun before it: once it is there with none on the way, every
  // notice of the run is in.
  auto all_notices_in = [&] {
    if (!pump_until([&] { return notices.titles().size() >= notices_expected; })) return false;
    fw::post_notification(kSentinelNotice, "", {});
    return pump_until([&] {
      const auto titles = notices.titles();
      return std::ranges::find(titles, kSentinelNotice) != titles.end() && notices.none_on_the_way();
    });
  };
  bool heard = false;
  if (opened) {
    app.window("tab-1")->close();
    heard = pump_until([&] { return !app.window("tab-1"); }) && all_notices_in();
  }
  const std::string errors = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(opened);
  EXPECT_EQ(count_lines_with(errors, "shell: could not save " + (data / plan::LAST_URL_FILE).string() + ": " + reason), 1u)
      << errors;
  // One notice in the run.
  ASSERT_TRUE(heard) << ::testing::PrintToString(notices.titles());
  std::vector<std::string> titles = notices.titles();
  std::erase(titles, kSentinelNotice);
  ASSERT_EQ(titles.size(), notices_expected) << ::testing::PrintToString(titles);
  if (GetParam() == SaveFails::FullFilesystem) {
    EXPECT_EQ(titles.front(),
              "Brannowick cannot keep you signed in: its data folder cannot be written: No space left on device");
    std::ifstream in(data / plan::LAST_URL_FILE);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), old_file);
  } else {
    EXPECT_EQ(titles.front(), "Brannowick cannot keep your last page: " + reason);
    EXPECT_TRUE(std::filesystem::is_directory(data / plan::LAST_URL_FILE / "kept"));
  }
  for (const auto& entry : std::filesystem::directory_iterator(data)) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".last-url.json.")) << "left behind: " << entry.path();
  }
}

INSTANTIATE_TEST_SUITE_P(OfTheLastPage, LastPageSave, ::testing::Values(SaveFails::FullFilesystem, SaveFails::RenameRefused),
                         [](const auto& info) {
                           return std::string(info.param == SaveFails::FullFilesystem ? "FullFilesystem" : "RenameRefused");
                         });

}  // namespace
}  // namespace shell
