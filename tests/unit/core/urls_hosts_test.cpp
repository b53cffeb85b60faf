// Service hosts and in-window hosts, above all against addresses built to look like ours.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "urls/urls.h"

namespace {

const std::vector<std::string> kConfigured = {"app.brannowick.example"};

TEST(UrlsHostMatches, EntryOrSubDomainOnly) {
  EXPECT_TRUE(urls::host_matches("app.brannowick.example", "app.brannowick.example"));
  EXPECT_TRUE(urls::host_matches("eu.app.brannowick.example", "app.brannowick.example"));
  EXPECT_FALSE(urls::host_matches("xapp.brannowick.example", "app.brannowick.example"));
  EXPECT_FALSE(urls::host_matches("brannowick.example", "app.brannowick.example"));
  EXPECT_FALSE(urls::host_matches("app.brannowick.example.evil.test", "app.brannowick.example"));
  EXPECT_FALSE(urls::host_matches(".app.brannowick.example", "app.brannowick.example.x"));
}

TEST(UrlsWebHost, OnlyHttpAndHttpsWithAHost) {
  EXPECT_EQ(urls::web_host("https://App.Brannowick.Example:8443/x"), "app.brannowick.example");
  EXPECT_EQ(urls::web_host("http://[::1]:8080/"), "[::1]");
  EXPECT_EQ(urls::web_host("wss://app.brannowick.example/"), std::nullopt);
  EXPECT_EQ(urls::web_host("file:///etc/passwd"), std::nullopt);
  EXPECT_EQ(urls::web_host("https://"), std::nullopt);
  EXPECT_EQ(urls::web_host("app.brannowick.example/x"), std::nullopt);  // relative
  EXPECT_EQ(urls::url_scheme("MAILTO:a@b"), "mailto");
  EXPECT_EQ(urls::url_scheme("not a url"), std::nullopt);
}

// Each address is classified by the host the parser (and so the web engine) finds in it, not
// by how it reads.
TEST(UrlsServiceHost, LookAlikeAddresses) {
  const struct {
    const char* address;
    bool service;
  } cases[] = {
      {"https://app.brannowick.example/projects", true},
      {"https://preview.brannowick.example/", true},         // built in
      {"https://eu.preview.brannowick.example/", true},      // sub-domain
      {"HTTPS://APP.BRANNOWICK.EXAMPLE/", true},             // upper case
      {"https://app.brannowick.example:8443/", true},        // port does not matter
      {"https://evil.test@app.brannowick.example/", true},   // userinfo is not the host
      {"https://app.brannowick.example@evil.test/", false},  // userinfo trick
      {"https://app.brannowick.example:pw@evil.test/", false},
      {"https://evil.test\\@app.brannowick.example/", false},  // backslash ends the authority
      {"https:\\\\evil.test\\app.brannowick.example", false},
      {"https://app.brannowick.example\\.evil.test/", true},   // the rest is path
      {"https://app.brannowick.example%2eevil.test/", false},  // decoded dot
      {"https://app%2ebrannowick%2eexample/", true},
      {"https://app.brannowick.example./", false},  // trailing dot: another host
      {"https://app\xef\xbc\x8e"
       "brannowick\xef\xbc\x8e"
       "example/",
       true},  // full-width dots
      {"https://app\xe3\x80\x82"
       "brannowick.example/",
       true},                                             // ideographic full stop
      {"https://\xd0\xb0pp.brannowick.example/", false},  // Cyrillic a
      {"https://app.brannow\xc4\xb1"
       "ck.example/",
       false},  // dotless i
      {"https://app.brannowick.example.evil.test/", false},
      {"https://xapp.brannowick.example/", false},
      {"https://brannowick.example/", false},
      {"https://app.brannowick.example%00/", false},  // does not parse
      // A Punycode label that does not decode: the engine refuses the host, so it is none of ours.
      {"https://xn--a.app.brannowick.example/", false},
      {"https://XN--A.app.brannowick.example/", false},
      {"https://studio.xn--.app.brannowick.example/", false},
      {"https://xn--ls8h.app.brannowick.example/", true},  // decodes: an emoji label
      {"ftp://app.brannowick.example/", false},       // not a web scheme
      {"//app.brannowick.example/", false},           // no scheme
      {"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(urls::is_service_host(kConfigured, c.address), c.service) << c.address;
}

TEST(UrlsServiceHost, Ipv4NumbersInEveryForm) {
  const std::vector<std::string> configured = {"127.0.0.1"};
  for (const char* address :
       {"http://127.0.0.1:8080/", "http://0x7f.0.0.1/", "http://0177.0.0.1/", "http://2130706433/",
        "http://0x7F000001/", "http://127.1/", "http://127.0.0.1./"})
    EXPECT_TRUE(urls::is_service_host(configured, address)) << address;
  for (const char* address : {"http://127.0.0.1.evil.test/", "http://127.0.0.2/",
                              "http://0x7f.0.0.1.0x1/", "http://[::ffff:127.0.0.1]/"})
    EXPECT_FALSE(urls::is_service_host(configured, address)) << address;
}

TEST(UrlsAllowedHost, PartnersRenderInATabButAreNotTheService) {
  const std::vector<std::string> none;
  EXPECT_TRUE(urls::is_allowed_host(none, "https://checkout.stripe.com/pay/cs_test"));
  EXPECT_TRUE(urls::is_allowed_host(none, "https://accounts.google.com/o/oauth2/v2/auth"));
  EXPECT_TRUE(urls::is_allowed_host(none, "https://appleid.apple.com/auth/authorize"));
  EXPECT_TRUE(urls::is_allowed_host(none, "https://brannowick.daily.co/room"));
  EXPECT_FALSE(urls::is_service_host(none, "https://checkout.stripe.com/"));
  // An empty configured list leaves the built-in hosts in force.
  EXPECT_TRUE(urls::is_service_host(none, "https://app.brannowick.example/"));
  EXPECT_FALSE(urls::is_allowed_host(none, "https://stripe.com.evil.test/"));
  EXPECT_FALSE(urls::is_allowed_host(none, "https://accounts.google.com@evil.test/"));
  // A configured host counts like a built-in one.
  const std::vector<std::string> staging = {"staging.example.net"};
  EXPECT_TRUE(urls::is_service_host(staging, "https://staging.example.net/"));
  EXPECT_FALSE(urls::is_service_host(kConfigured, "https://staging.example.net/"));
}

TEST(UrlsAllowedHost, ListIsConfiguredThenBuiltInThenPartners) {
  const std::vector<std::string> configured = {"app.brannowick.example", "other.example"};
  EXPECT_EQ(
      urls::allowed_hosts(configured),
      (std::vector<std::string>{"app.brannowick.example", "other.example", "app.brannowick.example",
                                "preview.brannowick.example", "checkout.stripe.com",
                                "accounts.google.com", "appleid.apple.com", "daily.co"}));
}

TEST(UrlsBuiltInOrigin, ParsesToTheProductionHost) {
  const auto origin = url::parse(urls::kBuiltInOrigin);
  ASSERT_TRUE(origin);
  EXPECT_EQ(origin->host, std::string(urls::kProductionHost));
  EXPECT_EQ(origin->origin(), urls::kBuiltInOrigin);
}

}  // namespace
