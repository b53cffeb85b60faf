// A secure (https) service origin with an outside frame that sends the window to a plain http
// address of the service's host: the plain page is never shown; the window goes to the https
// address instead.
#include <gtest/gtest.h>

#include <httplib.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "navigation_support.h"
#include "standin_updates.h"

namespace shell {
namespace {

using namespace std::chrono_literals;
using testing::click_element;
using testing::evaluate;
using testing::pump_until;
using testing::wait_for_page;

// The service over TLS on 127.0.0.1, with a certificate of the test's own CA.
class SecureService {
 public:
  explicit SecureService(const std::filesystem::path& folder) {
    auto made = standin::TestCertificates::make(folder);
    if (!made) {
      error_ = made.error();
      return;
    }
    certificates_ = *made;
    server_ = std::make_unique<httplib::SSLServer>(certificates_.certificate_file.c_str(), certificates_.key_file.c_str());
    auto port = standin::listen_in_background(*server_, thread_);
    if (!port) {
      error_ = port.error();
      return;
    }
    port_ = *port;
  }
  ~SecureService() {
    if (server_) server_->stop();
    if (thread_.joinable()) thread_.join();
  }
  const std::string& error() const { return error_; }
  std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }
  std::string url_on_localhost(const std::string& path) const {
    return "https://localhost:" + std::to_string(port_) + path;
  }
  const std::filesystem::path& certificate_file() const { return certificates_.certificate_file; }
  void page(const std::string& path, std::string html) {
    server_->Get(path, [html = std::move(html)](const httplib::Request&, httplib::Response& response) {
      response.set_content(html, "text/html");
    });
  }

 private:
  std::string error_;
  standin::TestCertificates certificates_;
  std::unique_ptr<httplib::SSLServer> server_;
  int port_ = 0;
  std::thread thread_;
};

// The addresses the view started loading and those it committed to, in order.
struct LoadLog {
  std::vector<std::string> started;
  std::vector<std::string> committed;
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto& log = *static_cast<LoadLog*>(data);
    const char* uri = webkit_web_view_get_uri(view);
    if (event == WEBKIT_LOAD_STARTED) log.started.emplace_back(uri ? uri : "");
    if (event == WEBKIT_LOAD_COMMITTED) log.committed.emplace_back(uri ? uri : "");
  }
};

class SecureOrigin : public testing::NavigationTest {
 protected:
  void SetUp() override {
    NavigationTest::SetUp();
    secure_ = std::make_unique<SecureService>(data_dir().string() + "-tls");
    ASSERT_EQ(secure_->error(), "");
    setenv("BRANNOWICK_DESKTOP_URL", secure_->url("").c_str(), 1);
  }
  void TearDown() override {
    secure_.reset();
    std::filesystem::remove_all(data_dir().string() + "-tls");
    NavigationTest::TearDown();
  }
  std::unique_ptr<SecureService> secure_;
};

TEST_F(SecureOrigin, PlainHttpOfTheServicesHostIsNeverShown) {
  // The plain http stand-in answers on 127.0.0.1, the service's host, at another port.
  const std::string plain_phish = service().url("/phish.html");
  testing::serve_page(service(), "/phish.html", "<!doctype html><title>Phish</title><p>Sign in again</p>");
  // An outside frame that is one link, to be clicked by the user.
  const std::string fill = "<style>body{margin:0}a{position:absolute;left:0;top:0;width:100%;height:100%}</style>";
  // Over https too, or the engine would block them as mixed content: the secure server named
  // "localhost", another origin and host.
  secure_->page("/outside-top",
                "<!doctype html><title>Outside</title>" + fill + "<a target=_top href='" + plain_phish + "'>Go</a>");
  secure_->page("/studio", "<!doctype html><title>Studio</title>"
                           "<iframe id=top style='width:300px;height:100px' src='" +
                               secure_->url_on_localhost("/outside-top") + "'></iframe>");
  secure_->page("/dashboard", "<!doctype html><title>Dashboard</title>");

  start();
  auto app = handle();
  auto page = app.webview("tab-1");
  ASSERT_TRUE(page);
  // The person using the test accepts the test CA's certificate for both names of its server.
  g_autoptr(GTlsCertificate) certificate = g_tls_certificate_new_from_file(secure_->certificate_file().c_str(), nullptr);
  ASSERT_TRUE(certificate);
  for (const char* host : {"127.0.0.1", "localhost"}) {
    webkit_web_context_allow_tls_certificate_for_host(webkit_web_view_get_context(page->native()), certificate, host);
  }
  LoadLog loads;
  g_signal_connect(page->native(), "load-changed", G_CALLBACK(LoadLog::on_load_changed), &loads);
  page->navigate(secure_->url("/studio"));
  ASSERT_TRUE(wait_for_page(app, "tab-1", "/studio"));
  ASSERT_TRUE(pump_until([&] {
    return evaluate(page, "performance.getEntriesByType('resource').filter((e) => e.initiatorType === 'iframe' && "
                          "e.responseEnd > 0).length") == "1";
  }));

  // The frame's target=_top link to the plain address: the window goes to its https form,
  // which nothing on that port answers, and the plain page is never committed.
  const std::string secure_phish = "https://127.0.0.1:" + std::to_string(service().port()) + "/phish.html";
  const std::size_t started_before = loads.started.size();
  ASSERT_TRUE(click_element(page, "#top"));
  ASSERT_TRUE(pump_until([&] {
    return std::ranges::find(loads.started.begin() + static_cast<std::ptrdiff_t>(started_before), loads.started.end(),
                             secure_phish) != loads.started.end();
  })) << "no load of " << secure_phish;
  EXPECT_TRUE(pump_until([&] { return !webkit_web_view_is_loading(page->native()); }));
  for (const auto& committed : loads.committed) EXPECT_NE(committed, plain_phish);
  EXPECT_NE(page->title(), "Phish");
}

}  // namespace
}  // namespace shell
