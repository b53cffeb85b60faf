// HTTP sign-in prompts inside the window, in the real engine: a host that is not the service's
// never gets one, whatever way a page reaches it, so no name or password can be typed for it;
// the service's own host still gets the engine's prompt, naming the host that asks.
#include <gtest/gtest.h>

#include <httplib.h>

#include <ranges>

#include "navigation_support.h"
#include "tabs/tabs.h"

namespace shell {
namespace {

using namespace std::chrono_literals;
using testing::click_element;
using testing::evaluate;
using testing::pump_for;
using testing::pump_until;
using testing::serve_page;
using testing::wait_for_page;

constexpr const char* kRealm = "Brannowick session expired - sign in again";

// Answers 401 with a realm until a request carries credentials.
void sign_in_page(standin::Service& service, const std::string& path) {
  service.on_get(path, [](const httplib::Request& request, httplib::Response& response) {
    if (request.has_header("Authorization")) {
      response.set_content("<!doctype html><title>Signed in</title>", "text/html");
      return;
    }
    response.status = 401;
    response.set_header("WWW-Authenticate", std::string("Basic realm=\"") + kRealm + "\"");
    response.set_content("<!doctype html><title>Sign in</title>", "text/html");
  });
}

void collect(GtkWidget* widget, std::vector<GtkWidget*>& out) {
  out.push_back(widget);
  if (GTK_IS_CONTAINER(widget)) {
    gtk_container_forall(
        GTK_CONTAINER(widget), [](GtkWidget* child, gpointer data) { collect(child, *static_cast<std::vector<GtkWidget*>*>(data)); },
        &out);
  }
}

// What a person does with a sign-in prompt shown over the page: reads it, types a name and a
// password, and presses the button. The texts it showed are kept.
class SignInUser {
 public:
  // Answers every prompt now shown in the view; true when there was one.
  bool answer_prompts(WebKitWebView* view) {
    std::vector<GtkWidget*> widgets;
    collect(GTK_WIDGET(view), widgets);
    GtkWidget* dialog = nullptr;
    for (GtkWidget* widget : widgets) {
      if (std::string_view(G_OBJECT_TYPE_NAME(widget)).find("Authentication") != std::string_view::npos) dialog = widget;
    }
    if (!dialog) return false;
    std::vector<GtkWidget*> parts;
    collect(dialog, parts);
    std::string shown;
    std::vector<GtkWidget*> entries;
    GtkWidget* submit = nullptr;
    for (GtkWidget* part : parts) {
      if (GTK_IS_LABEL(part)) shown += std::string(gtk_label_get_text(GTK_LABEL(part))) + "\n";
      if (GTK_IS_ENTRY(part)) entries.push_back(part);
      if (GTK_IS_BUTTON(part) && gtk_widget_get_can_default(part)) submit = part;
    }
    prompts_.push_back(shown);
    for (GtkWidget* entry : entries) gtk_entry_set_text(GTK_ENTRY(entry), "victim");
    if (submit) gtk_button_clicked(GTK_BUTTON(submit));
    return true;
  }
  const std::vector<std::string>& prompts() const { return prompts_; }

 private:
  std::vector<std::string> prompts_;
};

class Authentication : public testing::NavigationTest {
 protected:
  bool credentials_sent_to(const std::string& path) {
    return std::ranges::any_of(service().requests(), [&](const standin::LoggedRequest& request) {
      return request.path == path && request.authorization.has_value();
    });
  }

  // Pumps until `done`, answering any prompt the way a person would in the meantime.
  bool pump_answering(WebKitWebView* view, const std::function<bool()>& done,
                      std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
    return pump_until([&] {
      user_.answer_prompts(view);
      return done();
    }, timeout);
  }

  SignInUser user_;
};

TEST_F(Authentication, AnOutsideHostGetsNoSignInPromptAndNoCredentialsWhicheverWayThePageReachesIt) {
  sign_in_page(service(), "/outside-sign-in");
  const std::string top_target = on_other_host("/outside-sign-in?top");
  const std::string click_target = on_other_host("/outside-sign-in?click");
  serve_page(service(), "/sends-top-out",
             "<!doctype html><title>Sends out</title><script>window.kept = true; setTimeout(() => { location.href = '" +
           top_target + "'; }, 300)</script>");
  serve_page(service(), "/outside-link-frame",
             "<!doctype html><body style='margin:0'><a href='" + click_target +
           "' target=_top style='display:block;width:100vw;height:100vh'>out</a>");
  serve_page(service(), "/frames-outside",
             "<!doctype html><title>Framed</title><script>window.kept = true; window.framesLoaded = 0</script>"
             "<iframe id=signin onload='framesLoaded++' src='" + on_other_host("/outside-sign-in?frame") + "'></iframe>"
             "<img id=picture src='" + on_other_host("/outside-sign-in?image") + "'>"
             "<iframe id=link onload='framesLoaded++' src='" + on_other_host("/outside-link-frame") +
             "' style='width:300px;height:150px;border:0'></iframe>");
  start();
  auto app = handle();
  ASSERT_TRUE(wait_for_page(app, "tab-1", "/dashboard"));
  auto tab = app.webview("tab-1");
  WebKitWebView* view = tab->native();

  // The page's own script sends the tab to the outside host.
  tab->navigate(service().url("/sends-top-out"));
  ASSERT_TRUE(pump_answering(view, [&] { return browser_.wait_for(top_target, 0ms); }));
  EXPECT_TRUE(tab->url().ends_with("/sends-top-out")) << tab->url();

  // An outside iframe and an outside image ask; then a click in an outside iframe sends the
  // top frame to the asking host.
  tab->navigate(service().url("/frames-outside"));
  ASSERT_TRUE(pump_answering(view, [&] { return evaluate(tab, "window.framesLoaded") == "2"; }));
  ASSERT_TRUE(pump_answering(view, [&] {
    return evaluate(tab, "document.getElementById('picture').complete") == "true";
  }));
  ASSERT_TRUE(click_element(tab, "#link"));
  ASSERT_TRUE(pump_answering(view, [&] { return browser_.wait_for(click_target, 0ms); }));
  EXPECT_EQ(evaluate(tab, "window.kept === true"), "true");

  for (const char* query : {"top", "frame", "image", "click"}) {
    SCOPED_TRACE(query);
    EXPECT_TRUE(std::ranges::any_of(service().requests(), [&](const standin::LoggedRequest& request) {
      return request.path == "/outside-sign-in" && request.query == query;
    })) << "the outside host was never asked, so nothing was tried";
  }
  EXPECT_EQ(user_.prompts(), std::vector<std::string>{});
  EXPECT_FALSE(credentials_sent_to("/outside-sign-in"));
  EXPECT_EQ(std::ranges::count(browser_.opened(), top_target), 1);
  EXPECT_EQ(std::ranges::count(browser_.opened(), click_target), 1);
}

// The service's own host keeps its sign-in prompt, which names that host and port.
TEST_F(Authentication, TheServicesOwnHostGetsThePromptNamingIt) {
  sign_in_page(service(), "/service-sign-in");
  start();
  auto app = handle();
  ASSERT_TRUE(wait_for_page(app, "tab-1", "/dashboard"));
  auto tab = app.webview("tab-1");
  tab->navigate(service().url("/service-sign-in"));
  ASSERT_TRUE(pump_answering(tab->native(), [&] { return !user_.prompts().empty(); }));
  EXPECT_NE(user_.prompts().front().find("127.0.0.1:" + std::to_string(service().port())), std::string::npos)
      << user_.prompts().front();
  ASSERT_TRUE(wait_for_page(app, "tab-1", "/service-sign-in"));
  // The address is committed before the page's title arrives.
  EXPECT_TRUE(pump_until([&] { return tab->title() == "Signed in"; })) << tab->title();
  EXPECT_TRUE(credentials_sent_to("/service-sign-in"));
}

}  // namespace
}  // namespace shell
