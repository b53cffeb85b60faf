// Self-updates end to end: the whole shell against an update host serving the feed and
// packages over https on loopback, packages signed by the real minisign tool, the manual check
// started from the tray menu over the session bus, and its outcome read from the native dialog.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <sys/stat.h>

#include <atomic>
#include <future>
#include <fstream>
#include <sstream>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "../support/minisign_cli.h"
#include "../support/test_update_key.h"
#include "fw/http.h"
#include "fw/menu.h"
#include "fw/runtime.h"
#include "fw/tray.h"
#include "fw/updater.h"
#include "menus/app_menu.h"
#include "navigation_support.h"
#include "shell_harness.h"
#include "standin_updates.h"
#include "state/shell.h"
#include "tray/tray_icon.h"
#include "tray_dbus.h"
#include "updater/updater.h"

namespace {

using shell::testing::pump_until;
using namespace std::chrono_literals;

constexpr const char* kCheckRow = "Check for Updates\u2026";
constexpr const char* kKeepsWorking = "\n\nBrannowick 0.3.5 keeps working; the shell tries again later.";

struct ShownDialog {
  std::string title;
  std::string message;
};

GtkWidget* visible_message_dialog() {
  GtkWidget* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* window = windows; window && !found; window = window->next) {
    auto* widget = GTK_WIDGET(window->data);
    if (GTK_IS_MESSAGE_DIALOG(widget) && gtk_widget_get_visible(widget)) found = widget;
  }
  g_list_free(windows);
  return found;
}

// Waits for the native dialog, reads it and presses its OK button.
std::optional<ShownDialog> answer_dialog(std::chrono::milliseconds bound = shell::testing::kEventBound) {
  GtkWidget* dialog = nullptr;
  if (!pump_until([&] { return (dialog = visible_message_dialog()) != nullptr; }, bound)) return std::nullopt;
  g_autofree gchar* text = nullptr;
  g_object_get(dialog, "text", &text, nullptr);
  ShownDialog shown{gtk_window_get_title(GTK_WINDOW(dialog)), text ? text : ""};
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  // Gone before the next wait begins, so that a second dialog is never taken for this one.
  if (!pump_until([] { return visible_message_dialog() == nullptr; })) return std::nullopt;
  return shown;
}

// Whether a manual check waits for a running pass to end: its next look at the running flag is
// set on the runtime's clock, which the test holds still.
bool waits_for_the_running_pass() {
  return fw::rt::testing::sleep_set_until(fw::rt::testing::now() + shell::kManualCheckPoll);
}

// Queues a round trip through the scheduler and the blocking pool behind the work queued so far,
// and waits for it.
bool scheduler_and_pool_ran_queued_work() {
  auto done = asio::co_spawn(
      fw::rt::scheduler(),
      []() -> fw::rt::Task<bool> {
        auto round_trip = fw::rt::run_blocking([] { return true; });
        co_return co_await std::move(round_trip);
      },
      asio::use_future);
  return done.wait_for(shell::testing::kEventBound) == std::future_status::ready && done.get();
}

class UpdatesTest : public shell::testing::ShellTest {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() / ("brannowick-updates-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder_);
    // Packages land in the runtime folder first: one of this test's own, so that no other
    // test's shell takes a package of this one's for a leftover. A child process of the test
    // (which runs a hand-over) keeps the one it inherits, so that the test's next start sees
    // what the hand-over left.
    const char* inherited = std::getenv("XDG_RUNTIME_DIR");
    if (inherited && std::string_view(inherited).find(kRuntimePrefix) != std::string_view::npos) {
      runtime_ = inherited;
    } else {
      runtime_ = std::filesystem::temp_directory_path() / (std::string(kRuntimePrefix) + std::to_string(::getpid()));
      std::filesystem::remove_all(runtime_);
      std::filesystem::create_directories(runtime_);
      std::filesystem::permissions(runtime_, std::filesystem::perms::owner_all);
      setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
      owns_runtime_ = true;
    }
    ShellTest::SetUp();
    auto host = standin::UpdateHost::start(folder_ / "tls");
    ASSERT_TRUE(host) << host.error();
    host_ = std::move(*host);
    fw::http::set_extra_ca_file(host_->ca_file().string());
    marker_ = folder_ / "installed";
    setenv("BRANNOWICK_DESKTOP_UPDATE_FEED", host_->url("/latest.json").c_str(), 1);
  }
  void TearDown() override {
    fw::http::set_extra_ca_file("");
    shell::testing::test_update_key = test_key_;
    host_.reset();
    // A pass still downloading fails once its host is gone and removes its package folder on a
    // thread of the runtime: let it end before its folders are removed here.
    EXPECT_TRUE(pump_until([] { return !shell::UPDATE_CHECK_RUNNING.load(); }, std::chrono::seconds(60)))
        << "an update pass still runs after its host stopped";
    std::filesystem::remove_all(folder_);
    ShellTest::TearDown();
    if (owns_runtime_) std::filesystem::remove_all(runtime_);
  }

  static constexpr std::string_view kRuntimePrefix = "brannowick-updates-runtime-";

  // An installer that records the modes of its file and folder and the folder's path, then
  // removes its folder unless told to leave it, as an installer may.
  std::string installer(std::size_t padding = 64 * 1024, bool leaves_its_folder = false) const {
    return "#!/bin/sh\nstat -c %a \"$0\" \"$(dirname \"$0\")\" > '" + marker_.string() + ".part'\n" +
           "dirname \"$0\" >> '" + marker_.string() + ".part'\n" + (leaves_its_folder ? "" : "rm -rf \"$(dirname \"$0\")\"\n") +
           "mv '" + marker_.string() + ".part' '" + marker_.string() + "'\n#" + std::string(padding, 'x') + "\n";
  }

  // The update folders left in the runtime folder and the cache folder.
  static std::vector<std::filesystem::path> update_folders() {
    std::vector<std::filesystem::path> found;
    for (const std::string& base : {std::string(g_get_user_runtime_dir()),
                                   std::string(g_get_user_cache_dir()) + "/brannowick-desktop-updates"}) {
      std::error_code error;
      for (const auto& entry : std::filesystem::directory_iterator(base, error)) {
        if (entry.path().filename().string().starts_with("brannowick-update-")) found.push_back(entry.path());
      }
    }
    return found;
  }

  // Runs `body` in a child process of the test (an update that is handed over ends the process),
  // which ends with `code` unless something ends it sooner; gives what it wrote on its standard
  // error, one observation a line.
  std::string run_in_child(const std::function<void()>& body, int code) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::string reported;
    EXPECT_EXIT(
        {
          body();
          std::fflush(stderr);
          std::_Exit(code);
        },
        ::testing::ExitedWithCode(code), ::testing::Truly([&](const std::string& err) {
          reported = err;
          return true;
        }));
    return reported;
  }

  // Waits for the native message dialog titled `title` and gives it, or nullptr.
  static GtkWidget* wait_for_message_dialog(std::string_view title, std::chrono::milliseconds bound = shell::testing::kEventBound) {
    GtkWidget* dialog = nullptr;
    pump_until([&] {
      dialog = visible_message_dialog();
      return dialog && gtk_window_get_title(GTK_WINDOW(dialog)) == title;
    }, bound);
    return dialog && gtk_window_get_title(GTK_WINDOW(dialog)) == title ? dialog : nullptr;
  }

  static std::string feed(const std::string& version, const std::string& url, const std::string& signature_text) {
    nlohmann::json feed{{"version", version},
                        {"notes", "Fixes"},
                        {"pub_date", "2026-12-01T10:00:00Z"},
                        {"platforms", {{"linux-x86_64", {{"url", url}, {"signature", minisign_cli::base64(signature_text)}}}}}};
    return feed.dump();
  }

  // Publishes `package` as version 0.4.0, signed as it is.
  void publish(standin::UpdateHost::Package package, std::optional<std::string> signature_text = {}) {
    if (!signature_text) signature_text = signer_.sign(package.bytes);
    ASSERT_TRUE(signature_text);
    host_->set_feed(feed("0.4.0", host_->url("/packages/brannowick-0.4.0.run"), *signature_text));
    host_->set_package("brannowick-0.4.0.run", std::move(package));
  }

  std::string tray_path() { return fw::tray_by_id(handle(), shell::kTrayIconId)->menu_object_path(); }

  std::optional<menus_test::ExportedRow> tray_update_row() {
    auto rows = menus_test::read_exported_menu(tray_path());
    if (!rows) return std::nullopt;
    for (const auto& row : *rows) {
      if (row.label.find("for Updates") != std::string::npos || row.label.starts_with("Downloading Brannowick")) return row;
    }
    return std::nullopt;
  }

  // Clicks "Check for Updates…" in the tray menu, as a desktop's tray sends the click.
  void click_check_for_updates() {
    std::optional<menus_test::ExportedRow> row;
    ASSERT_TRUE(pump_until([&] { return (row = tray_update_row()) && row->label == kCheckRow && row->enabled; }));
    ASSERT_TRUE(menus_test::click_exported_row(tray_path(), row->id));
  }

  std::string menu_bar_update_text() {
    return handle().state<shell::UpdateMenuItem>().item->text();
  }

  std::size_t feed_requests() const { return std::ranges::count(host_->requested_paths(), std::string("/latest.json")); }

  updates::UpdatePhase phase() { return shell::lock_update_state(shell::get_shell_state(handle()))->phase; }

  std::filesystem::path folder_;
  std::filesystem::path runtime_;
  bool owns_runtime_ = false;
  std::filesystem::path marker_;
  std::unique_ptr<standin::UpdateHost> host_;
  minisign_cli::Signer signer_{BRANNOWICK_FIXTURES};
  const std::string_view test_key_ = shell::testing::test_update_key;
};

// The shell's resident memory in bytes, from /proc.
std::uint64_t resident_bytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}

TEST_F(UpdatesTest, NoNewerReleaseReportsUpToDateWithTheRunningVersion) {
  start({"--hidden"});
  for (const std::string version : {"0.3.5", "0.3.4", "0.3.5-rc.9", "0.3.5+build.7"}) {
    host_->set_feed(feed(version, host_->url("/packages/never.run"), "unused"));
    click_check_for_updates();
    auto dialog = answer_dialog();
    ASSERT_TRUE(dialog) << version;
    EXPECT_EQ(dialog->title, "Brannowick is up to date") << version;
    EXPECT_EQ(dialog->message, "Brannowick 0.3.5 is the newest version.") << version;
    EXPECT_EQ(menu_bar_update_text(), kCheckRow);
  }
  EXPECT_EQ(feed_requests(), 4u);
  EXPECT_THAT(host_->requested_paths(), ::testing::Not(::testing::Contains("/packages/never.run")));
  EXPECT_FALSE(shell::UPDATE_CHECK_RUNNING.load());
}

TEST_F(UpdatesTest, EveryFailureIsShownWithItsReasonAndNothingIsRun) {
  const std::string package = installer();
  auto good = signer_.sign(package);
  ASSERT_TRUE(good);
  auto legacy = signer_.sign(package, "timestamp:1 file:pkg", /*legacy=*/true);
  auto other_key = signer_.other_key_pair();
  ASSERT_TRUE(legacy && other_key);
  auto foreign = signer_.sign(package, "timestamp:1 file:pkg", false, other_key->first);
  ASSERT_TRUE(foreign);
  std::string changed_comment = *good;
  changed_comment.replace(changed_comment.find("\ntrusted comment: ") + 18, 11, "timestamp:2");
  std::string tampered = package;
  tampered[tampered.size() / 2] ^= 1;

  using Package = standin::UpdateHost::Package;
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string error;  // the start of the dialog's message
  };
  const std::vector<Case> cases{
      {"tampered package", [&] { publish(Package{tampered}, *good); },
       "the update was refused: the signature does not match the downloaded file"},
      {"signature by another key", [&] { publish(Package{package}, *foreign); },
       "the update was refused: the signature was made with key "},
      {"legacy signature", [&] { publish(Package{package}, *legacy); },
       "the update was refused: the signature uses the legacy algorithm, which is not accepted"},
      {"changed trusted comment", [&] { publish(Package{package}, changed_comment); },
       "the update was refused: the signature's trusted comment does not match its global signature"},
      {"truncated signature", [&] { publish(Package{package}, good->substr(0, good->size() - 20)); },
       "the update was refused: the global signature is not a minisign signature"},
      {"malformed feed", [&] { host_->set_feed(R"({"version": "0.4.0", "platforms": {)"); },
       "the update feed is not valid JSON"},
      {"http package address",
       [&] {
         host_->set_feed(feed("0.4.0", service().url("/packages/brannowick-0.4.0.run"), *good));
       },
       "the update package must be downloaded over https: http://127.0.0.1:"},
      {"404 download", [&] { publish(Package{package, 404}); }, "`Download request failed with status: 404 Not Found`"},
      {"599 download", [&] { publish(Package{package, 599}); },
       "`Download request failed with status: 599 <unknown status code>`"},
      {"download cut short", [&] { publish(Package{package, 200, package.size() + 5000}); }, "transfer closed with "},
      {"download announced past the limit", [&] { publish(Package{package, 200, fw::updater::kMaxPackageBytes + 1}); },
       "the answer is larger than allowed"},
  };
  start({"--hidden"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    click_check_for_updates();
    auto dialog = answer_dialog();
    ASSERT_TRUE(dialog) << c.name;
    EXPECT_EQ(dialog->title, "Could not check for updates") << c.name;
    EXPECT_TRUE(dialog->message.starts_with(c.error)) << c.name << ": " << dialog->message;
    EXPECT_TRUE(dialog->message.ends_with(kKeepsWorking)) << c.name << ": " << dialog->message;
    EXPECT_EQ(menu_bar_update_text(), kCheckRow) << c.name;
  }
  EXPECT_FALSE(std::filesystem::exists(marker_));
  EXPECT_TRUE(service().requests().empty() ||
              std::ranges::none_of(service().requests(), [](const auto& r) { return r.path.starts_with("/packages/"); }));
}

TEST_F(UpdatesTest, AnHttpFeedIsRefusedWithoutARequest) {
  setenv("BRANNOWICK_DESKTOP_UPDATE_FEED", service().url("/latest.json").c_str(), 1);
  start({"--hidden"});
  click_check_for_updates();
  auto dialog = answer_dialog();
  ASSERT_TRUE(dialog);
  EXPECT_EQ(dialog->title, "Could not check for updates");
  EXPECT_EQ(dialog->message, "the update feed must use the secure protocol https: " + service().url("/latest.json") +
                                 kKeepsWorking);
  EXPECT_TRUE(std::ranges::none_of(service().requests(), [](const auto& r) { return r.path == "/latest.json"; }));
  EXPECT_EQ(feed_requests(), 0u);
}

// A second pass while one runs does no work of its own: the feed is asked once, and both
// manual checks report that one pass's outcome.
TEST_F(UpdatesTest, APassWhileAnotherRunsIsRefusedByTheRunningFlag) {
  host_->set_feed(feed("0.3.5", host_->url("/packages/never.run"), "unused"), 200, /*hold=*/true);
  fw::rt::testing::use_adjustable_clock();
  start({"--hidden"});
  click_check_for_updates();
  ASSERT_TRUE(host_->wait_until_paused(10s));
  ASSERT_TRUE(pump_until([&] { return menu_bar_update_text() == "Checking for Updates\u2026"; }));
  auto row = tray_update_row();
  ASSERT_TRUE(row);
  EXPECT_EQ(row->label, "Checking for Updates\u2026");
  EXPECT_FALSE(row->enabled);
  // A click that reaches the shell while the row is already disabled (a menu opened before
  // the refresh) starts a second manual check. It found the pass running once it waits for it
  // to end, on the runtime's clock, which stands still.
  handle().emit_menu_event("check-updates");
  ASSERT_TRUE(pump_until([] { return waits_for_the_running_pass(); })) << "the second check did not wait for the pass";
  EXPECT_EQ(feed_requests(), 1u);
  EXPECT_TRUE(shell::UPDATE_CHECK_RUNNING.load());
  EXPECT_EQ(visible_message_dialog(), nullptr);
  host_->release_paused_download();
  // The check that ran the pass reports at once; the one that waited, at its next look.
  auto first = answer_dialog();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->title, "Brannowick is up to date");
  EXPECT_FALSE(shell::UPDATE_CHECK_RUNNING.load());
  ASSERT_TRUE(fw::rt::testing::advance_clock_and_wait(shell::kManualCheckPoll));
  auto second = answer_dialog();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->title, "Brannowick is up to date");
  EXPECT_EQ(feed_requests(), 1u);
  EXPECT_FALSE(shell::UPDATE_CHECK_RUNNING.load());
}

// The background loop's pass holds the flag; a manual check waits for it and reports its outcome.
TEST_F(UpdatesTest, AManualCheckDuringABackgroundPassReportsThatPass) {
  host_->set_feed(R"({"version": 1})", 200, /*hold=*/true);
  fw::rt::testing::use_adjustable_clock();
  start({"--hidden"});
  auto app = handle();
  fw::rt::spawn([app] { return shell::update_loop(app, 0ms, 1h); });
  ASSERT_TRUE(host_->wait_until_paused(shell::testing::kEventBound));
  handle().emit_menu_event("app-update");
  ASSERT_TRUE(pump_until([] { return waits_for_the_running_pass(); })) << "the manual check did not wait for the pass";
  EXPECT_EQ(visible_message_dialog(), nullptr);
  host_->release_paused_download();
  // The manual check looks again once the pass has ended.
  ASSERT_TRUE(pump_until([] { return !shell::UPDATE_CHECK_RUNNING.load(); }));
  ASSERT_TRUE(fw::rt::testing::advance_clock_and_wait(shell::kManualCheckPoll));
  auto dialog = answer_dialog();
  ASSERT_TRUE(dialog);
  EXPECT_EQ(dialog->title, "Could not check for updates");
  EXPECT_EQ(dialog->message, std::string("the update feed has no `version` text") + kKeepsWorking);
  EXPECT_EQ(feed_requests(), 1u);
}

// The hand-over ends the process, so it runs in a child process of its own; the child writes
// what the menus showed on its standard error for the checks below.
TEST_F(UpdatesTest, ANewerReleaseIsDownloadedWithProgressVerifiedAndInstalled) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string package = installer(600 * 1024, /*leaves_its_folder=*/true);
  std::string reported;
  auto run_update = [&] {
    // The download holds just past its half, where the menus must show 50%.
    publish(standin::UpdateHost::Package{package, 200, package.size(), package.size() / 2 + 1});
    start({"--hidden"});
    std::fprintf(stderr, "marker: %s\n", marker_.c_str());
    click_check_for_updates();
    std::string last;
    auto note_menu = [&] {
      std::string text = menu_bar_update_text();
      if (text != last) std::fprintf(stderr, "menu: %s\n", text.c_str());
      last = text;
      return false;
    };
    pump_until([&] { return note_menu() || host_->wait_until_paused(0ms); }, 20s);
    pump_until([&] { return note_menu() || last.ends_with("50%"); }, 10s);
    if (auto row = tray_update_row()) std::fprintf(stderr, "tray: %s\n", row->label.c_str());
    host_->release_paused_download();
    pump_until(note_menu, 30s);
    std::fprintf(stderr, "the shell did not end\n");
  };
  EXPECT_EXIT(run_update(), ::testing::ExitedWithCode(0), ::testing::Truly([&](const std::string& err) {
                reported = err;
                return true;
              }));

  // One observation a line: "marker: PATH", "menu: TEXT", "tray: TEXT".
  std::filesystem::path marker;
  std::vector<int> percents;
  const std::string downloading = "menu: Downloading Brannowick 0.4.0\u2026 ";
  std::istringstream lines(reported);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("marker: ")) marker = line.substr(8);
    if (line.starts_with(downloading) && line.ends_with("%")) {
      percents.push_back(std::stoi(line.substr(downloading.size())));
    }
  }
  ASSERT_FALSE(marker.empty()) << reported;
  EXPECT_THAT(reported, ::testing::HasSubstr("menu: Checking for Updates\u2026\n"));
  EXPECT_THAT(reported, ::testing::HasSubstr("tray: Downloading Brannowick 0.4.0\u2026 50%\n"));
  EXPECT_THAT(reported, ::testing::Not(::testing::HasSubstr("the shell did not end")));
  ASSERT_FALSE(percents.empty()) << reported;
  EXPECT_TRUE(std::ranges::is_sorted(percents)) << reported;
  for (int percent : percents) EXPECT_EQ(percent % 5, 0) << reported;
  EXPECT_THAT(percents, ::testing::Contains(50));

  // The installer runs after the shell has ended: it wrote the marker from a private file.
  ASSERT_TRUE(pump_until([&] { return std::filesystem::exists(marker); })) << reported;
  const std::string installed = minisign_cli::read_file(marker);
  EXPECT_TRUE(installed.starts_with("700\n700\n")) << installed;
  // The installer left its folder; the next start of the shell removes it.
  const std::filesystem::path package_folder = installed.substr(8, installed.size() - 9);
  EXPECT_TRUE(package_folder.filename().string().starts_with("brannowick-update-")) << installed;
  EXPECT_TRUE(std::filesystem::exists(package_folder / "brannowick-installer"));
  start({"--hidden"});
  EXPECT_TRUE(pump_until([&] { return !std::filesystem::exists(package_folder); }))
      << package_folder << " outlived the next start";
  EXPECT_TRUE(update_folders().empty());
  std::filesystem::remove_all(marker.parent_path());
}

// Every tab's page is asked before the hand-over, as a quit asks it. A page with input the user
// has not saved objects: the user is asked, and staying keeps the page and its input, installs
// nothing and leaves nothing behind; the next pass asks again.
TEST_F(UpdatesTest, AnUpdateWaitsWhileTheUserStaysOnAPageWithUnsavedInput) {
  const std::string reported = run_in_child(
      [&] {
        publish(standin::UpdateHost::Package{installer()});
        start();
        auto app = handle();
        if (!shell::testing::wait_for_page(app, "tab-1", "/dashboard")) std::fprintf(stderr, "no first page\n");
        app.webview("tab-1")->navigate(service().url("/beforeunload"));
        if (!shell::testing::wait_for_page(app, "tab-1", "/beforeunload")) std::fprintf(stderr, "no page to leave\n");
        shell::testing::evaluate(app.webview("tab-1"), "document.getElementById('draft').value = 'words not saved'; true");
        for (int pass = 1; pass <= 2; ++pass) {
          click_check_for_updates();
          GtkWidget* leave = wait_for_message_dialog("Leave this page?");
          if (!leave) {
            std::fprintf(stderr, "pass %d: not asked\n", pass);
            continue;
          }
          const bool over_the_tab = gtk_window_get_transient_for(GTK_WINDOW(leave)) == app.window("tab-1")->native();
          std::fprintf(stderr, "pass %d: asked over the tab %d\n", pass, over_the_tab ? 1 : 0);
          gtk_dialog_response(GTK_DIALOG(leave), GTK_RESPONSE_REJECT);  // Stay
          auto result = answer_dialog();
          std::fprintf(stderr, "pass %d: result %s|%s\n", pass, result ? result->title.c_str() : "none",
                       result ? result->message.c_str() : "");
        }
        auto draft = shell::testing::evaluate(app.webview("tab-1"), "document.getElementById('draft').value");
        std::fprintf(stderr, "draft: %s\n", draft.value_or("none").c_str());
        std::fprintf(stderr, "tab: %d\n", app.window("tab-1") ? 1 : 0);
        std::fprintf(stderr, "folders left: %zu\n", update_folders().size());
        std::fprintf(stderr, "running: %d\n", shell::UPDATE_CHECK_RUNNING.load() ? 1 : 0);
        std::fprintf(stderr, "downloads: %zu\n",
                     static_cast<std::size_t>(std::ranges::count(host_->requested_paths(), std::string("/packages/brannowick-0.4.0.run"))));
        std::fprintf(stderr, "installed: %d\n", std::filesystem::exists(marker_) ? 1 : 0);
      },
      3);
  for (const char* pass : {"pass 1", "pass 2"}) {
    EXPECT_THAT(reported, ::testing::HasSubstr(std::string(pass) + ": asked over the tab 1\n")) << reported;
    EXPECT_THAT(reported, ::testing::HasSubstr(std::string(pass) +
                                               ": result Could not check for updates|the update was not installed, "
                                               "because a page you stayed on has work to keep" +
                                               kKeepsWorking + "\n"))
        << reported;
  }
  EXPECT_THAT(reported, ::testing::HasSubstr("draft: \"words not saved\"\n"));
  EXPECT_THAT(reported, ::testing::HasSubstr("tab: 1\n"));
  EXPECT_THAT(reported, ::testing::HasSubstr("folders left: 0\n"));
  EXPECT_THAT(reported, ::testing::HasSubstr("running: 0\n"));
  // Both passes downloaded the package; neither handed it over.
  EXPECT_THAT(reported, ::testing::HasSubstr("downloads: 2\n"));
  EXPECT_THAT(reported, ::testing::HasSubstr("installed: 0\n"));
}

// A page that does not object asks nothing: the update stays silent and is installed.
TEST_F(UpdatesTest, APageThatDoesNotObjectAsksNothingAndTheUpdateIsInstalled) {
  const std::string reported = run_in_child(
      [&] {
        publish(standin::UpdateHost::Package{installer()});
        start();
        std::fprintf(stderr, "marker: %s\n", marker_.c_str());
        auto app = handle();
        if (!shell::testing::wait_for_page(app, "tab-1", "/dashboard")) std::fprintf(stderr, "no page\n");
        click_check_for_updates();
        // Any dialog is noted and stayed on; the hand-over ends the process before the bound.
        pump_until([&] {
          if (GtkWidget* dialog = visible_message_dialog()) {
            std::fprintf(stderr, "asked: %s\n", gtk_window_get_title(GTK_WINDOW(dialog)));
            gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_REJECT);
          }
          return false;
        }, 60s);
        std::fprintf(stderr, "the shell did not end\n");
      },
      0);
  EXPECT_THAT(reported, ::testing::Not(::testing::HasSubstr("asked: "))) << reported;
  EXPECT_THAT(reported, ::testing::Not(::testing::HasSubstr("the shell did not end"))) << reported;
  EXPECT_THAT(reported, ::testing::Not(::testing::HasSubstr("no page"))) << reported;
  // The installer ran once the shell had ended.
  const auto start = reported.find("marker: ");
  ASSERT_NE(start, std::string::npos) << reported;
  const std::filesystem::path marker = reported.substr(start + 8, reported.find('\n', start) - start - 8);
  EXPECT_TRUE(pump_until([&] { return std::filesystem::exists(marker); })) << reported;
  std::filesystem::remove_all(marker.parent_path());
}

}  // namespace

namespace {

// A build configured without an update key asks nothing of any feed: the check row says that
// updates are off, and the background loop never runs a pass.
TEST_F(UpdatesTest, WithoutAnUpdateKeyNothingIsAskedAndTheCheckRowSaysSo) {
  shell::testing::test_update_key = {};
  host_->set_feed(feed("0.4.0", host_->url("/packages/brannowick-0.4.0.run"), "unused"));
  fw::rt::testing::use_adjustable_clock();
  // The loop's first step removes what earlier passes left: its removal shows the loop began.
  const auto leftover = std::filesystem::path(g_get_user_runtime_dir()) / "brannowick-update-left";
  std::filesystem::create_directories(leftover);
  start({"--hidden"});
  ASSERT_TRUE(pump_until([&] { return !std::filesystem::exists(leftover); })) << "the loop did not begin";
  click_check_for_updates();
  auto dialog = answer_dialog();
  ASSERT_TRUE(dialog);
  EXPECT_EQ(dialog->title, "Updates are off");
  EXPECT_EQ(dialog->message, "This build of Brannowick has no update key, so it cannot check for updates or install them.");
  // Past the first check and two periods of the loop.
  ASSERT_TRUE(fw::rt::testing::advance_clock_and_wait(20s + 2 * 14'400s + 1s));
  // A pass the moved clock woke was queued on the scheduler ahead of a round trip through the
  // scheduler and the blocking pool, and what it handed to the UI thread runs before ours.
  ASSERT_TRUE(scheduler_and_pool_ran_queued_work());
  ASSERT_TRUE(shell::testing::run_ui_work_handed_over());
  EXPECT_TRUE(host_->requested_paths().empty());
  EXPECT_EQ(phase(), updates::UpdatePhase::Idle);
}

// The loop that the shell starts asks the feed 20 seconds after start-up, then 14,400 seconds
// after each pass ends. The runtime's clock stands still and is moved forward by the test, so a
// pass that comes a moment early or late is seen.
TEST_F(UpdatesTest, TheLoopAsksTwentySecondsAfterStartThenFourHoursAfterEachPass) {
  host_->set_feed(feed("0.3.5", host_->url("/packages/never.run"), "unused"));
  fw::rt::testing::use_adjustable_clock();
  // The clock stands still until the test moves it: the loop's first sleep ends exactly 20 s
  // from now, and it is moved only once that sleep is set.
  const auto first_pass = fw::rt::testing::now() + 20s;
  start({"--hidden"});
  ASSERT_TRUE(pump_until([&] { return fw::rt::testing::sleep_set_until(first_pass); }))
      << "the loop never slept until 20 seconds after start-up";
  auto settled = [&](std::size_t requests) {
    return feed_requests() == requests && phase() == updates::UpdatePhase::UpToDate &&
           !shell::UPDATE_CHECK_RUNNING.load();
  };

  // The scheduler has looked at the moved clock, and the loop's sleep is still set.
  ASSERT_TRUE(fw::rt::testing::advance_clock_and_wait(20s - 10ms));
  ASSERT_TRUE(shell::testing::run_ui_work_handed_over());
  EXPECT_TRUE(fw::rt::testing::sleep_set_until(first_pass)) << "a pass before the first 20 seconds";
  EXPECT_EQ(feed_requests(), 0u) << "a pass before the first 20 seconds";
  EXPECT_EQ(phase(), updates::UpdatePhase::Idle);
  fw::rt::testing::advance_clock(20ms);
  ASSERT_TRUE(pump_until([&] { return settled(1); }))
      << "the loop did not start, or not 20 seconds after start-up: " << feed_requests() << " feed requests, phase "
      << static_cast<int>(phase());

  // The clock stood still during the pass, so the next one is due exactly 14,400 s from now.
  ASSERT_TRUE(pump_until([&] { return fw::rt::testing::sleep_set_until(fw::rt::testing::now() + 14'400s); }))
      << "the loop did not sleep 14,400 s after the pass";
  const auto second_pass = fw::rt::testing::now() + 14'400s;
  ASSERT_TRUE(fw::rt::testing::advance_clock_and_wait(14'400s - 10ms));
  ASSERT_TRUE(shell::testing::run_ui_work_handed_over());
  EXPECT_TRUE(fw::rt::testing::sleep_set_until(second_pass)) << "the second pass came less than 14,400 s after the first ended";
  EXPECT_EQ(feed_requests(), 1u) << "the second pass came less than 14,400 s after the first ended";
  fw::rt::testing::advance_clock(20ms);
  EXPECT_TRUE(pump_until([&] { return settled(2); })) << "no second pass 14,400 s after the first ended";
  // The sentinel: the loop sleeps again, its pass over.
  ASSERT_TRUE(pump_until([&] { return fw::rt::testing::sleep_set_until(fw::rt::testing::now() + 14'400s); }));
  EXPECT_EQ(feed_requests(), 2u);
}

// A body that never ends streams into the private file: the shell's memory stays near its idle
// size while hundreds of MiB go by.
TEST_F(UpdatesTest, AnEndlessDownloadKeepsTheShellsMemoryFlat) {
#if defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer keeps freed blocks in its quarantine (256 MiB by default) instead of giving
  // them back, so resident memory says nothing here of what the program holds; the plain tree
  // measures it.
  GTEST_SKIP() << "resident memory is the sanitizer's quarantine, not the program's";
#endif
  host_->set_feed(feed("0.4.0", host_->url("/packages/brannowick-0.4.0.run"), "unused"));
  host_->set_package("brannowick-0.4.0.run", standin::UpdateHost::Package{.endless = true});
  start({"--hidden"});
  std::optional<menus_test::ExportedRow> row;
  ASSERT_TRUE(pump_until([&] { return (row = tray_update_row()) && row->label == kCheckRow; }));
  const std::uint64_t idle = resident_bytes();
  ASSERT_GT(idle, 0u);
  click_check_for_updates();
  std::uint64_t peak = idle;
  constexpr std::uint64_t kStreamed = 192ull << 20;
  EXPECT_TRUE(pump_until([&] {
    peak = std::max(peak, resident_bytes());
    return host_->package_bytes_sent() >= kStreamed;
  }, 90s)) << "only " << host_->package_bytes_sent() << " bytes were sent";
  EXPECT_TRUE(menu_bar_update_text().starts_with("Downloading Brannowick 0.4.0")) << menu_bar_update_text();
  // The tray still answers while the download runs.
  EXPECT_TRUE(tray_update_row());
  std::printf("resident memory: idle %llu KiB, peak %llu KiB during %llu MiB of download\n",
              static_cast<unsigned long long>(idle >> 10), static_cast<unsigned long long>(peak >> 10),
              static_cast<unsigned long long>(host_->package_bytes_sent() >> 20));
  EXPECT_LE(peak, idle + (32ull << 20));
}

}  // namespace

namespace {

// A feed that names an 8 KiB package address: the failure dialog shows all of it, in a window
// that fits the screen.
TEST_F(UpdatesTest, AnOverlongPackageAddressGivesADialogThatFitsTheScreen) {
  // Just within the longest address the feed may name (8 KiB).
  const std::string address = service().url("/packages/") + std::string(8 * 1024 - 100, 'a') + ".run";
  host_->set_feed(feed("0.4.0", address, "unused"));
  start({"--hidden"});
  click_check_for_updates();
  GtkWidget* dialog = nullptr;
  ASSERT_TRUE(pump_until([&] { return (dialog = visible_message_dialog()) != nullptr; }));
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(dialog) && gtk_widget_get_allocated_width(dialog) > 1; }));
  GdkRectangle area{};
  gdk_monitor_get_workarea(gdk_display_get_monitor_at_window(gdk_display_get_default(), gtk_widget_get_window(dialog)),
                           &area);
  int width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(dialog), &width, &height);
  EXPECT_LE(width, area.width);
  EXPECT_LE(height, area.height);
  auto shown = answer_dialog();
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->title, "Could not check for updates");
  // Nothing of it is cut.
  EXPECT_EQ(shown->message, "the update package must be downloaded over https: " + address + kKeepsWorking);
}

}  // namespace
