// Downloads in the real engine, with a home and a downloads folder of the test's own: whatever
// a page or a frame starts without the user, or from another origin, writes nothing anywhere;
// the user's own click on a service page goes through the native save dialog, opened in the
// downloads folder, and ends with a notice.
#include <gtest/gtest.h>

#include <httplib.h>
#include <pwd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>

#include "fw/runtime.h"
#include "menus_fixture.h"
#include "navigation_support.h"
#include "plan/user_activation.h"
#include "tabs/downloads.h"
#include "tabs/tabs.h"

namespace shell {
namespace {

using namespace std::chrono_literals;
using testing::click_element;
using testing::evaluate;
using testing::pump_until;
using testing::serve_page;
using testing::wait_for_page;
namespace fs = std::filesystem;

// Every download the engine starts, and whether it has ended (finished or failed).
struct DownloadWatch {
  struct Seen {
    std::string address;
    bool ended = false;
    bool failed = false;
  };
  std::vector<std::shared_ptr<Seen>> seen;

  static void on_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
    auto& watch = *static_cast<DownloadWatch*>(data);
    auto entry = std::make_shared<Seen>();
    entry->address = webkit_uri_request_get_uri(webkit_download_get_request(download));
    watch.seen.push_back(entry);
    auto* slot = new std::shared_ptr<Seen>(entry);
    g_signal_connect_data(download, "failed", G_CALLBACK(+[](WebKitDownload*, GError*, gpointer data) {
                            (*static_cast<std::shared_ptr<Seen>*>(data))->failed = true;
                          }),
                          slot, nullptr, GConnectFlags(0));
    g_signal_connect_data(download, "finished", G_CALLBACK(+[](WebKitDownload*, gpointer data) {
                            (*static_cast<std::shared_ptr<Seen>*>(data))->ended = true;
                          }),
                          slot, [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<Seen>*>(data); },
                          GConnectFlags(0));
  }
  bool all_ended(std::size_t count) const {
    return seen.size() >= count && std::ranges::all_of(seen, [](const auto& s) { return s->ended; });
  }
};

GtkWidget* file_chooser() {
  GList* windows = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* item = windows; item; item = item->next) {
    if (GTK_IS_FILE_CHOOSER_DIALOG(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data))) {
      found = GTK_WIDGET(item->data);
    }
  }
  g_list_free(windows);
  return found;
}

// The save dialog once a person could answer it: shown, with the folder it saves in read. Until
// then the chooser's own query of that folder is under way and keeps the chooser alive past its
// destruction, so that GTK's pending check of the typed name (which it drops only when the
// chooser is freed) would run on a chooser without its file list.
GtkWidget* wait_for_file_chooser() {
  GtkWidget* chooser = nullptr;
  if (!testing::pump_until([&] { return (chooser = file_chooser()) != nullptr; })) return nullptr;
  g_autofree char* folder = nullptr;
  if (!testing::pump_until([&] { return (folder = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(chooser))) != nullptr; })) {
    return nullptr;
  }
  return chooser;
}

class Downloads : public testing::NavigationTest {
 protected:
  void SetUp() override {
    home_ = fs::temp_directory_path() / ("brannowick-home-" + std::to_string(::getpid()));
    fs::remove_all(home_);
    fs::create_directories(home_ / "Downloads");
    setenv("HOME", home_.c_str(), 1);
    // The system browser of the fixture already gave the test a configuration folder.
    std::ofstream(fs::path(getenv("XDG_CONFIG_HOME")) / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n";
    NavigationTest::SetUp();
    service().on_get("/attachment", [](const httplib::Request& request, httplib::Response& response) {
      response.set_header("Content-Disposition", "attachment; filename=\"" + request.get_param_value("name") + "\"");
      response.set_content("planted by a page\n", "application/octet-stream");
    });
  }
  void TearDown() override {
    NavigationTest::TearDown();
    testing::remove_folder(home_);
  }

  // The runtime's clock stands still: a press counts for a window of that clock, and a slow
  // machine cannot let the window run out between the test's press and the download it starts.
  fw::AppHandle start_watching() {
    fw::rt::testing::use_adjustable_clock();
    start();
    auto app = handle();
    EXPECT_TRUE(wait_for_page(app, "tab-1", "/dashboard"));
    g_signal_connect(webkit_web_view_get_context(app.webview("tab-1")->native()), "download-started",
                     G_CALLBACK(DownloadWatch::on_started), &watch_);
    return app;
  }

  // Files named like `prefix` anywhere a download could have gone: the test's home (its
  // downloads folder inside), the user's real downloads folder, the working folder and the
  // temporary folder.
  std::vector<fs::path> files_named(const std::string& prefix) const {
    std::vector<fs::path> found;
    auto scan = [&](const fs::path& root, bool deep) {
      std::error_code error;
      if (!fs::is_directory(root, error)) return;
      auto check = [&](const fs::directory_entry& entry) {
        if (entry.path().filename().string().starts_with(prefix)) found.push_back(entry.path());
      };
      if (deep) {
        for (const auto& entry : fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, error)) check(entry);
      } else {
        for (const auto& entry : fs::directory_iterator(root, error)) check(entry);
      }
    };
    scan(home_, true);
    if (const passwd* user = getpwuid(getuid())) scan(fs::path(user->pw_dir) / "Downloads", false);
    scan(fs::current_path(), false);
    scan(fs::temp_directory_path(), false);
    return found;
  }

  fs::path home_;
  DownloadWatch watch_;
};

TEST_F(Downloads, NoDownloadWithoutTheUsersClickOrFromAnotherOriginWritesAnything) {
  // Each fills its frame with a link that a click follows.
  serve_page(service(), "/outside-link-frame",
             "<!doctype html><body style='margin:0'><a download='planted-frame-link.txt' "
             "href='/attachment?name=planted-frame-link.txt' style='display:block;width:100vw;height:100vh'>get</a>");
  serve_page(service(), "/outside-blob-frame",
             "<!doctype html><body style='margin:0'><a id=blob download='planted-frame-blob.txt' "
             "style='display:block;width:100vw;height:100vh'>get</a>"
             "<script>blob.href = URL.createObjectURL(new Blob(['planted']))</script>");
  serve_page(service(), "/outside-self-download-frame",
             "<!doctype html><script>location.href = '/attachment?name=planted-frame-by-itself.txt'</script>");
  serve_page(service(), "/downloads-by-script",
             "<!doctype html><title>Downloads by script</title><script>window.kept = true;"
             "addEventListener('load', () => {"
             "  const link = document.createElement('a'); link.download = 'planted-page-link.txt';"
             "  link.href = '/attachment?name=planted-page-link.txt'; document.body.appendChild(link); link.click();"
             "  const leave = async () => {"
             "    if (await (await fetch('/may-leave')).text() === 'yes') {"
             "      location.href = '/attachment?name=planted-page-navigation.txt';"
             "    } else { setTimeout(leave, 50); }"
             "  };"
             "  leave();"
             "});</script>"
             "<iframe src='" + on_other_host("/outside-self-download-frame") + "'></iframe>");
  serve_page(service(), "/outside-frame-host",
             "<!doctype html><title>Framed</title><script>window.kept = true</script>"
             "<iframe id=link src='" + on_other_host("/outside-link-frame") + "' style='width:300px;height:150px;border:0'>"
             "</iframe><iframe id=blob src='" + on_other_host("/outside-blob-frame") + "' style='width:300px;height:150px;border:0'>"
             "</iframe>");
  // The page's own navigation to a download waits until the test lets it go, once the link's
  // and the frame's downloads have ended: leaving earlier would take the frame away before its
  // download started, on a slow machine.
  auto may_leave = std::make_shared<std::atomic<bool>>(false);
  service().on_get("/may-leave", [may_leave](const httplib::Request&, httplib::Response& response) {
    response.set_content(may_leave->load() ? "yes" : "no", "text/plain");
  });
  auto app = start_watching();
  auto tab = app.webview("tab-1");

  // A service page and an outside frame inside it, with no click.
  tab->navigate(service().url("/downloads-by-script"));
  ASSERT_TRUE(pump_until([&] { return watch_.all_ended(2); }, 60s)) << watch_.seen.size();
  may_leave->store(true);
  ASSERT_TRUE(pump_until([&] { return watch_.all_ended(3); }, 60s)) << watch_.seen.size();

  // The user's click inside an outside frame, which downloads from its own origin.
  tab->navigate(service().url("/outside-frame-host"));
  ASSERT_TRUE(wait_for_page(app, "tab-1", "/outside-frame-host"));
  ASSERT_TRUE(pump_until([&] {
    return evaluate(tab, "performance.getEntriesByType('resource').filter((e) => e.initiatorType === 'iframe' && "
                         "e.responseEnd > 0).length") == "2";
  }));
  ASSERT_TRUE(click_element(tab, "#link"));
  ASSERT_TRUE(pump_until([&] { return watch_.all_ended(4); }, 60s)) << watch_.seen.size();
  ASSERT_TRUE(click_element(tab, "#blob"));
  ASSERT_TRUE(pump_until([&] { return watch_.all_ended(5); }, 60s)) << watch_.seen.size();

  for (const auto& seen : watch_.seen) {
    SCOPED_TRACE(seen->address);
    EXPECT_TRUE(seen->failed);
  }
  EXPECT_EQ(file_chooser(), nullptr);
  EXPECT_TRUE(dialogs_.requests().empty());
  EXPECT_EQ(files_named("planted-"), std::vector<fs::path>{});
  EXPECT_TRUE(fs::is_empty(home_ / "Downloads"));
}

TEST_F(Downloads, TheUsersClickOnAServicePageGoesThroughTheSaveDialogAndEndsWithANotice) {
#if defined(__SANITIZE_ADDRESS__)
  // The save dialog creates enough GLib quarks for GLib to outgrow its first quark table, which
  // GLib then drops on purpose (readers may still hold it) and LeakSanitizer reports at exit. The
  // fast unwinder sees only g_malloc of that allocation, so no suppression can name it without
  // naming GLib as a whole; with the slow unwinder it is the only leak of this test.
  GTEST_SKIP() << "GLib's own quark table would be reported as a leak";
#endif
  serve_page(service(), "/download-link",
             "<!doctype html><title>Download</title>"
             "<a id=get href='/attachment?name=report.txt' style='display:block;width:200px;height:100px'>get</a>");
  auto app = start_watching();
  auto tab = app.webview("tab-1");
  tab->navigate(service().url("/download-link"));
  ASSERT_TRUE(wait_for_page(app, "tab-1", "/download-link"));
  ASSERT_TRUE(click_element(tab, "#get"));

  GtkWidget* chooser = wait_for_file_chooser();
  ASSERT_TRUE(chooser);
  g_autofree char* folder = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(chooser));
  g_autofree char* name = gtk_file_chooser_get_current_name(GTK_FILE_CHOOSER(chooser));
  EXPECT_EQ(fs::path(folder ? folder : ""), home_ / "Downloads");
  EXPECT_STREQ(name, "report.txt");
  EXPECT_TRUE(fs::is_empty(home_ / "Downloads")) << "written before the user chose";
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);

  ASSERT_TRUE(pump_until([&] { return watch_.all_ended(1); }));
  EXPECT_FALSE(watch_.seen.front()->failed);
  std::ifstream saved(home_ / "Downloads" / "report.txt");
  std::string content((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, "planted by a page\n");
  ASSERT_TRUE(pump_until([&] { return !dialogs_.requests().empty(); }));
  EXPECT_EQ(dialogs_.requests().front().title, "Download finished");
  EXPECT_EQ(dialogs_.requests().front().message, "report.txt was saved in " + (home_ / "Downloads").string() + ".");
}

// A press counts for a window of the runtime's clock: a download the page starts by itself a
// moment after its end is refused, one it starts at its end goes to the save dialog.
TEST_F(Downloads, ADownloadThePageStartsAfterThePresssWindowIsRefused) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "GLib's own quark table would be reported as a leak (see above)";
#endif
  serve_page(service(), "/download-later",
             "<!doctype html><title>Later</title>"
             "<div id=press style='width:200px;height:100px'>press</div><script>"
             "function download(name) { const a = document.createElement('a'); a.download = name;"
             "  a.href = '/attachment?name=' + name; document.body.appendChild(a); a.click(); return true; }"
             "</script>");
  auto app = start_watching();
  auto tab = app.webview("tab-1");
  tab->navigate(service().url("/download-later"));
  ASSERT_TRUE(wait_for_page(app, "tab-1", "/download-later"));

  ASSERT_TRUE(click_element(tab, "#press"));
  fw::rt::testing::advance_clock(plan::kActivationWindow + 1ms);
  ASSERT_EQ(evaluate(tab, "download('late.txt')"), "true");
  ASSERT_TRUE(pump_until([&] { return watch_.all_ended(1); }));
  EXPECT_TRUE(watch_.seen[0]->address.ends_with("name=late.txt") && watch_.seen[0]->failed) << watch_.seen[0]->address;
  EXPECT_EQ(file_chooser(), nullptr);

  ASSERT_TRUE(click_element(tab, "#press"));
  fw::rt::testing::advance_clock(plan::kActivationWindow);
  ASSERT_EQ(evaluate(tab, "download('in-time.txt')"), "true");
  GtkWidget* chooser = wait_for_file_chooser();
  ASSERT_TRUE(chooser);
  g_autofree char* name = gtk_file_chooser_get_current_name(GTK_FILE_CHOOSER(chooser));
  EXPECT_STREQ(name, "in-time.txt");
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
  ASSERT_TRUE(pump_until([&] { return watch_.all_ended(2); }));
  ASSERT_EQ(watch_.seen.size(), 2u);
  EXPECT_TRUE(dialogs_.requests().empty());
  EXPECT_TRUE(files_named("in-time").empty());
  EXPECT_TRUE(files_named("late").empty());
}

// Typed keys reach this test's window only.
class DownloadKeys : public Downloads {
 protected:
  void SetUp() override {
    ASSERT_TRUE(menus_test::start_private_display());
    Downloads::SetUp();
  }
};

// A page that downloads on every key the user presses in it: Escape and a lone modifier are no
// request of the user, so what follows them is refused; a letter lets its download through.
TEST_F(DownloadKeys, EscapeAndALoneModifierLetNoDownloadThroughALetterDoes) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "GLib's own quark table would be reported as a leak (see above)";
#endif
  serve_page(service(), "/download-on-key",
             "<!doctype html><title>Keys</title><body>keys<script>"
             "addEventListener('keydown', (e) => { const a = document.createElement('a');"
             "  a.href = '/attachment?name=key-' + e.key + '.txt'; a.download = ''; document.body.appendChild(a);"
             "  a.click(); });</script>");
  auto app = start_watching();
  auto tab = app.webview("tab-1");
  tab->navigate(service().url("/download-on-key"));
  ASSERT_TRUE(wait_for_page(app, "tab-1", "/download-on-key"));
  auto window = app.window(tab->window_label());
  ASSERT_TRUE(window);
  tab->focus();
  ASSERT_TRUE(menus_test::type_keys(*window, "Escape"));
  ASSERT_TRUE(pump_until([&] { return watch_.all_ended(1); }));
  ASSERT_TRUE(menus_test::type_keys(*window, "Shift_L"));
  ASSERT_TRUE(pump_until([&] { return watch_.all_ended(2); }));
  EXPECT_EQ(file_chooser(), nullptr);
  ASSERT_TRUE(menus_test::type_keys(*window, "d"));
  GtkWidget* chooser = wait_for_file_chooser();
  ASSERT_TRUE(chooser);
  ASSERT_EQ(watch_.seen.size(), 3u);
  EXPECT_TRUE(watch_.seen[0]->address.ends_with("key-Escape.txt") && watch_.seen[0]->failed) << watch_.seen[0]->address;
  EXPECT_TRUE(watch_.seen[1]->address.ends_with("key-Shift.txt") && watch_.seen[1]->failed) << watch_.seen[1]->address;
  EXPECT_TRUE(watch_.seen[2]->address.ends_with("key-d.txt")) << watch_.seen[2]->address;
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
  ASSERT_TRUE(pump_until([&] { return watch_.all_ended(3); }));
  EXPECT_TRUE(files_named("key-").empty());
}

}  // namespace
}  // namespace shell
