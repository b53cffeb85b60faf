// The parser's own contract beyond the conformance data: invalid bytes, components, form
// encoding. The web-platform-tests data runs in url-conformance.
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "url/url.h"

namespace {

TEST(UrlParse, ComponentsOfAnAbsoluteAddress) {
  const auto u = url::parse("HTTPS://User:Pa%20ss@App.Brannowick.Example:8443/a/./b/../c?q=1#frag");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->scheme, "https");
  EXPECT_EQ(u->username, "User");
  EXPECT_EQ(u->password, "Pa%20ss");
  EXPECT_EQ(u->host, "app.brannowick.example");
  EXPECT_EQ(u->port, 8443);
  EXPECT_EQ(u->path, (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(u->query, "q=1");
  EXPECT_EQ(u->fragment, "frag");
  EXPECT_EQ(u->href(), "https://User:Pa%20ss@app.brannowick.example:8443/a/c?q=1#frag");
  EXPECT_EQ(u->origin(), "https://app.brannowick.example:8443");
  EXPECT_EQ(u->host_text(), "app.brannowick.example:8443");
  EXPECT_EQ(u->pathname(), "/a/c");
  EXPECT_EQ(u->search(), "?q=1");
  EXPECT_EQ(u->hash(), "#frag");
}

TEST(UrlParse, DefaultPortIsDroppedAndEmptyQueryIsKept) {
  const auto u = url::parse("http://example.com:80/?");
  ASSERT_TRUE(u);
  EXPECT_FALSE(u->port);
  EXPECT_EQ(u->port_text(), "");
  ASSERT_TRUE(u->query);
  EXPECT_EQ(*u->query, "");
  EXPECT_EQ(u->search(), "");
  EXPECT_EQ(u->href(), "http://example.com/?");
}

TEST(UrlParse, OpaquePathAndOpaqueOrigin) {
  const auto u = url::parse("mailto:someone@example.com?subject=Hi");
  ASSERT_TRUE(u);
  EXPECT_TRUE(u->has_opaque_path);
  EXPECT_FALSE(u->host);
  EXPECT_EQ(u->pathname(), "someone@example.com");
  EXPECT_EQ(u->origin(), "null");
}

TEST(UrlParse, RelativeNeedsABase) {
  EXPECT_FALSE(url::parse("/only/a/path"));
  const auto base = url::parse("https://app.brannowick.example/projects/7/edit");
  ASSERT_TRUE(base);
  const auto u = url::parse("../files?x#y", &*base);
  ASSERT_TRUE(u);
  EXPECT_EQ(u->href(), "https://app.brannowick.example/projects/files?x#y");
}

// Whatever the bytes, failure is a value and success is a URL whose href is valid UTF-8 ASCII.
TEST(UrlParse, InvalidUtf8IsReadWithReplacement) {
  const struct {
    std::string input;
    std::optional<std::string> href;
  } cases[] = {
      {"https://example.com/\xff", "https://example.com/%EF%BF%BD"},
      {"https://example.com/?\xc3", "https://example.com/?%EF%BF%BD"},
      {"https://example.com/#\xed\xa0\x80", "https://example.com/#%EF%BF%BD%EF%BF%BD%EF%BF%BD"},
      {"https://exa\xffmple.com/", std::nullopt},  // U+FFFD is not allowed in a domain
      {"https://ex%ffample.com/", std::nullopt},
      {std::string("https://example.com/\0x", 22), "https://example.com/%00x"},
      {"\xc0\xaf", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto u = url::parse(c.input);
    ASSERT_EQ(u.has_value(), c.href.has_value()) << c.input;
    if (u) {
      EXPECT_EQ(u->href(), *c.href);
    }
  }
}

TEST(UrlParse, InternationalHostsGoToAscii) {
  const struct {
    const char* input;
    const char* host;
  } cases[] = {
      {"https://bücher.example/", "xn--bcher-kva.example"},
      {"https://faß.example/", "xn--fa-hia.example"},  // nontransitional: ß is kept
      {"https://app\xef\xbc\x8e"
       "brannowick.example/",
       "app.brannowick.example"},  // full-width dot
      {"https://XN--BCHER-KVA.example/", "xn--bcher-kva.example"},  // Punycode is checked, kept
      {"https://0x7f.1/", "127.0.0.1"},
      {"https://0177.0.0.1/", "127.0.0.1"},
      {"https://[0:0:0:0:0:ffff:7f00:1]/", "[::ffff:7f00:1]"},
  };
  for (const auto& c : cases) {
    const auto u = url::parse(c.input);
    ASSERT_TRUE(u) << c.input;
    EXPECT_EQ(u->host, c.host) << c.input;
  }
}

// International domains are converted once and kept per thread: parsing them again, after
// enough other domains to replace some, in another order, must give the same hosts and the
// same failures.
TEST(UrlParse, InternationalHostsAreTheSameOnEveryParse) {
  std::vector<std::string> inputs;
  for (int i = 0; i < 100; ++i)
    inputs.push_back("https://b\xc3\xbc" "cher" + std::to_string(i) + ".example/");
  inputs.push_back("https://a\xe2\x80\x8d" "b.example/");  // a joiner out of context: fails
  std::vector<std::optional<std::string>> first;
  for (const auto& input : inputs) {
    const auto u = url::parse(input);
    first.push_back(u ? u->host : std::nullopt);
  }
  EXPECT_EQ(std::set(first.begin(), first.end() - 1).size(), 100u);
  EXPECT_EQ(first.front(), "xn--bcher0-3ya.example");
  EXPECT_EQ(first.back(), std::nullopt);
  for (std::size_t i = inputs.size(); i-- > 0;) {
    const auto u = url::parse(inputs[i]);
    EXPECT_EQ(u ? u->host : std::nullopt, first[i]) << inputs[i];
  }
}

TEST(FormUrlencode, EncodesPairsAsFormsDo) {
  const std::vector<std::pair<std::string, std::string>> pairs = {
      {"retry", "https://app.brannowick.example/a b?x=1&y=ü~*"},
      {"", ""},
      {"!'()", "\xff"},
  };
  EXPECT_EQ(url::form_urlencode(pairs),
            "retry=https%3A%2F%2Fapp.brannowick.example%2Fa+b%3Fx%3D1%26y%3D%C3%BC%7E*&=&"
            "%21%27%28%29=%EF%BF%BD");
  EXPECT_EQ(url::form_urlencode({}), "");
}

}  // namespace
