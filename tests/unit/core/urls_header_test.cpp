// What the header shows as title and foreign host.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "urls/urls.h"

namespace {

const std::vector<std::string> kServiceHosts = {"app.brannowick.example"};

TEST(UrlsHeader, TitleAndHost) {
  const struct {
    const char* address;
    const char* title;
    std::string expected_title;
    std::optional<std::string> host;
  } cases[] = {
      {"https://app.brannowick.example/p", "  Projects \n", "Projects", std::nullopt},
      {"https://app.brannowick.example/p?q=1#f", "   ", "/p?q=1", std::nullopt},
      {"https://app.brannowick.example/p?", "", "/p?", std::nullopt},
      {"https://app.brannowick.example", "\xe3\x80\x80\xc2\xa0", "/", std::nullopt},
      {"https://checkout.stripe.com/pay", "Pay", "Pay", "checkout.stripe.com"},
      {"https://evil.test:8443/x", "", "/x", "evil.test"},
      {"about:blank", "", "Brannowick", std::nullopt},
      {"brannowick-shell://localhost/offline.html?retry=x", "", "Brannowick", std::nullopt},
      {"brannowick-shell://elsewhere/page.html", " Page ", "Page", std::nullopt},
      {"file:///home/me/a.html", "", "Brannowick", std::nullopt},
      {"data:text/html,hi", "", "text/html,hi", std::nullopt},
      {"mailto:a@b.example?subject=x", "", "a@b.example?subject=x", std::nullopt},
      {"not an address", "", "", std::nullopt},
      {"not an address", " Kept ", "Kept", std::nullopt},
      {"https://x.example/", "\xff title \xff", "\xff title \xff", "x.example"},
  };
  for (const auto& c : cases) {
    const auto result = urls::header_title_and_host(c.address, c.title, kServiceHosts);
    EXPECT_EQ(result.title, c.expected_title) << c.address;
    EXPECT_EQ(result.host, c.host) << c.address;
  }
}

TEST(UrlsHeader, StateCopiesTheSnapshot) {
  const urls::PageSnapshot snapshot{
      .url = "https://accounts.google.com/signin",
      .title = "",
      .loading = true,
      .canGoBack = true,
      .canGoForward = false,
  };
  EXPECT_EQ(urls::header_state_for(snapshot, kServiceHosts),
            (urls::HeaderState{.title = "/signin",
                               .host = "accounts.google.com",
                               .url = "https://accounts.google.com/signin",
                               .loading = true,
                               .canGoBack = true,
                               .canGoForward = false}));
}

}  // namespace
