// The navigation, page-load and new-window tables, the shell origin, and where a first tab starts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "urls/urls.h"

namespace {

using urls::NavigationVerdict;
using urls::NewWindowVerdict;
using urls::PageVerdict;

// The page-load, new-window and start-address tables are judged against this one host. The hosts
// checkout.stripe.com and accounts.google.com are not in it, yet their rows expect stay and popup,
// so the classifiers must accept some hosts beyond the configured ones.
const std::vector<std::string> kConfiguredHosts = {"app.brannowick.example"};

// Only scheme, host and port decide whether an address has the shell origin. The path plays no
// part, so header.html and an address without a path both match.
TEST(UrlsShellOrigin, SchemeHostAndPortMustAllMatch) {
  EXPECT_EQ(urls::shell_origin().href(), "brannowick-shell://localhost");
  EXPECT_TRUE(urls::is_shell_origin("brannowick-shell://localhost/header.html"));
  EXPECT_TRUE(urls::is_shell_origin("brannowick-shell://localhost"));
  // A port makes this another origin, although scheme and host are right.
  EXPECT_FALSE(urls::is_shell_origin("brannowick-shell://localhost:8080/header.html"));
  EXPECT_FALSE(urls::is_shell_origin("brannowick-shell://evil.test/offline.html"));
  EXPECT_FALSE(urls::is_shell_origin("brannowick-shell:offline.html"));  // no host
  EXPECT_FALSE(urls::is_shell_origin("http://localhost/offline.html"));
  // Text that does not parse as an address answers false, so callers can pass raw input.
  EXPECT_FALSE(urls::is_shell_origin("::"));

  // The page match drops query and fragment but compares the path exactly: a trailing slash or a
  // capital O in the next two lines is already another page.
  EXPECT_TRUE(urls::is_offline_page("brannowick-shell://localhost/offline.html?retry=x#y"));
  EXPECT_FALSE(urls::is_offline_page("brannowick-shell://localhost/offline.html/"));
  EXPECT_FALSE(urls::is_offline_page("brannowick-shell://localhost/Offline.html"));
  EXPECT_TRUE(urls::is_shell_page("brannowick-shell://localhost/header.html", "/header.html"));
}

TEST(UrlsVerdicts, Navigation) {
  // Being on the shell origin is not enough to be navigated to: offline.html and crashed.html pass
  // with their retry query, while header.html, the bare root and crashed.html with a trailing
  // slash are blocked. Scheme and host are matched without regard to case, as the upper-case rows
  // show.
  const struct {
    const char* address;
    NavigationVerdict verdict;
  } cases[] = {
      {"brannowick-shell://localhost/offline.html?retry=https%3A%2F%2Fx", NavigationVerdict::allow},
      {"brannowick-shell://localhost/crashed.html?retry=https%3A%2F%2Fx", NavigationVerdict::allow},
      {"brannowick-shell://localhost/crashed.html/", NavigationVerdict::block},
      {"brannowick-shell://localhost/header.html", NavigationVerdict::block},
      {"brannowick-shell://localhost/", NavigationVerdict::block},
      {"not an address", NavigationVerdict::block},
      {"tel:+15551234", NavigationVerdict::hand_off},
      {"sms:+15551234", NavigationVerdict::hand_off},
      {"mailto:help@brannowick.example", NavigationVerdict::hand_off},
      {"https://evil.test/", NavigationVerdict::allow},  // leaves the tab once it loads
      {"HTTP://APP.BRANNOWICK.EXAMPLE/", NavigationVerdict::allow},
      {"blob:https://app.brannowick.example/0b8c", NavigationVerdict::allow},
      {"data:text/html,hi", NavigationVerdict::allow},
      {"ABOUT:BLANK", NavigationVerdict::allow},
      {"file:///etc/passwd", NavigationVerdict::block},
      {"javascript:alert(1)", NavigationVerdict::block},
      {"ftp://files.example/", NavigationVerdict::block},
      {"brannowick-shell://evil.test/offline.html", NavigationVerdict::block},
  };
  // Streaming the address names the failing row, and EXPECT lets the remaining rows still run.
  for (const auto& c : cases)
    EXPECT_EQ(urls::classify_navigation(c.address), c.verdict) << c.address;
}

// Page load is stricter about blank pages than navigation: only the exact text about:blank stays,
// while ABOUT:BLANK, which navigation allows, and about:blank#x must leave.
TEST(UrlsVerdicts, PageLoad) {
  const struct {
    const char* address;
    PageVerdict verdict;
  } cases[] = {
      {"about:blank", PageVerdict::stay},
      {"about:blank#x", PageVerdict::leave},
      {"ABOUT:BLANK", PageVerdict::leave},
      {"brannowick-shell://localhost/offline.html?retry=x", PageVerdict::stay},
      {"brannowick-shell://localhost/crashed.html?retry=x", PageVerdict::stay},
      {"https://app.brannowick.example/p", PageVerdict::stay},
      {"https://checkout.stripe.com/pay", PageVerdict::stay},
      {"https://evil.test/", PageVerdict::open_outside},
      {"https://app.brannowick.example@evil.test/", PageVerdict::open_outside},
      {"http://app.brannowick.example.evil.test/", PageVerdict::open_outside},
      {"brannowick-shell://localhost/header.html", PageVerdict::leave},
      {"data:text/html,hi", PageVerdict::leave},
      {"blob:https://app.brannowick.example/0b8c", PageVerdict::leave},
      {"about:srcdoc", PageVerdict::leave},
      {"https://exa mple.com/", PageVerdict::leave},
  };
  for (const auto& c : cases)
    EXPECT_EQ(urls::classify_page_load(kConfiguredHosts, c.address), c.verdict) << c.address;
}

// The sized flag only chooses between tab and popup for an address that may open inside. It does
// not change the other verdicts: evil.test goes outside even when sized.
TEST(UrlsVerdicts, NewWindow) {
  // An empty address is treated like about:blank. The shell's offline page, which navigation
  // allows, is denied as a new window, and so is text that does not parse.
  const struct {
    const char* address;
    bool sized;
    NewWindowVerdict verdict;
  } cases[] = {
      {"", false, NewWindowVerdict::tab},
      {"", true, NewWindowVerdict::popup},
      {"about:blank", false, NewWindowVerdict::tab},
      {"about:blank", true, NewWindowVerdict::popup},
      {"https://app.brannowick.example/share", false, NewWindowVerdict::tab},
      {"https://accounts.google.com/o/oauth2", true, NewWindowVerdict::popup},
      {"https://evil.test/", true, NewWindowVerdict::open_outside},
      {"mailto:help@brannowick.example", false, NewWindowVerdict::open_outside},
      {"tel:+15551234", false, NewWindowVerdict::open_outside},
      {"file:///etc/passwd", false, NewWindowVerdict::deny},
      {"javascript:alert(1)", true, NewWindowVerdict::deny},
      {"brannowick-shell://localhost/offline.html", false, NewWindowVerdict::deny},
      {"::not parsed::", false, NewWindowVerdict::deny},
  };
  // Here the hosts come last, while classify_page_load takes them first.
  for (const auto& c : cases)
    EXPECT_EQ(urls::classify_new_window(c.address, c.sized, kConfiguredHosts), c.verdict) << c.address;
}

TEST(UrlsVerdicts, RootPathAndExternalSchemes) {
  // An address without a path counts as the root, the same as one ending in a single slash; query
  // and fragment are ignored in the next line.
  EXPECT_TRUE(urls::is_root_path("https://app.brannowick.example"));
  EXPECT_TRUE(urls::is_root_path("https://app.brannowick.example/?tab=1#x"));
  EXPECT_FALSE(urls::is_root_path("https://app.brannowick.example/p"));
  // Two slashes are a path of their own, not the root.
  EXPECT_FALSE(urls::is_root_path("https://app.brannowick.example//"));
  // A bare path has no scheme or host, so it is not an address and cannot be at the root.
  EXPECT_FALSE(urls::is_root_path("/"));
  EXPECT_TRUE(urls::is_external_scheme("SMS:+1"));
  EXPECT_FALSE(urls::is_external_scheme("data:,x"));
}

// A saved address is restored only if its host equals the home host and its path is not the root.
// Being a sub-domain of the home host is not enough.
TEST(UrlsStartUrl, OnlyAPageOfTheHomeHostIsRestored) {
  const auto home = url::parse("https://app.brannowick.example");
  // Stops the test here if parsing failed, since home is dereferenced for each row below.
  ASSERT_TRUE(home);
  // The trailing slash is missing from the text parsed above, so falling back gives the parsed
  // home address written out, not the original text.
  const std::string home_text = "https://app.brannowick.example/";
  const struct {
    std::optional<std::string> saved;
    std::string expected;
  } cases[] = {
      {std::nullopt, home_text},
      {"https://app.brannowick.example/", home_text},
      {"https://app.brannowick.example/?tab=2", home_text},
      {"https://app.brannowick.example/projects/7?x=1#c",
       "https://app.brannowick.example/projects/7?x=1#c"},
      {"HTTPS://APP.BRANNOWICK.EXAMPLE/projects", "HTTPS://APP.BRANNOWICK.EXAMPLE/projects"},
      {"https://eu.app.brannowick.example/projects", home_text},   // sub-domain
      {"https://preview.brannowick.example/projects", home_text},  // other service host
      {"https://evil.test/projects", home_text},
      {"https://app.brannowick.example@evil.test/projects", home_text},
      {"brannowick-shell://localhost/offline.html", home_text},
      {"garbage", home_text},
  };
  for (const auto& c : cases)
    EXPECT_EQ(urls::start_url(c.saved, *home, kConfiguredHosts), c.expected) << c.saved.value_or("-");
}

}  // namespace
