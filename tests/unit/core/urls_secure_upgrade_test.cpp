// Plain http addresses of the service's and partners' hosts under a secure origin.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "urls/secure_upgrade.h"

namespace {

// Runs one table of addresses through urls::secure_address_for under an https origin, then a few
// under an http origin, with the same configured list both times. The list names one host only, so
// the brannowick.example and stripe.com rows must match by some other source than this list.
const std::vector<std::string> kConfigured = {"studio.test"};

TEST(UrlsSecureAddress, ServiceAndPartnerHostsAreLoadedOverHttpsUnderASecureOrigin) {
  const url::Url secure = *url::parse("https://studio.test");
  const struct {
    const char* address;
    // nullopt means no replacement address. Otherwise the whole rewritten text is compared: port
    // 80 goes with the http scheme, 443 goes as the https default, 8081 stays, and the host comes
    // back in lower case.
    std::optional<std::string> loaded_as;
  } cases[] = {
      {"http://studio.test/board?a=1#top", "https://studio.test/board?a=1#top"},
      {"http://STUDIO.test:80/x", "https://studio.test/x"},
      // Another port stays: whatever answers there must answer over TLS.
      {"http://studio.test:8081/phish.html", "https://studio.test:8081/phish.html"},
      {"http://studio.test:443/x", "https://studio.test/x"},
      {"http://eu.studio.test/x", "https://eu.studio.test/x"},
      {"http://app.brannowick.example/", "https://app.brannowick.example/"},
      {"http://checkout.stripe.com/pay", "https://checkout.stripe.com/pay"},
      {"http://user:pw@studio.test/", "https://user:pw@studio.test/"},
      // Not ours, or not plain http: as they are.
      {"http://elsewhere.test/", std::nullopt},
      {"http://studio.test.elsewhere.test/", std::nullopt},
      {"http://xstudio.test/", std::nullopt},
      {"https://studio.test/x", std::nullopt},
      {"ws://studio.test/x", std::nullopt},
      {"ftp://studio.test/x", std::nullopt},
      {"not an address", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(urls::secure_address_for(secure, kConfigured, c.address), c.loaded_as) << c.address;
}

TEST(UrlsSecureAddress, APlainHttpOriginChangesNothing) {
  const url::Url plain = *url::parse("http://studio.test:8080");
  // The same hosts are upgraded under the https origin above, so here the origin's scheme alone
  // decides.
  for (const char* address : {"http://studio.test:8080/board", "http://studio.test/x", "http://checkout.stripe.com/"}) {
    EXPECT_EQ(urls::secure_address_for(plain, kConfigured, address), std::nullopt) << address;
  }
}

}  // namespace
