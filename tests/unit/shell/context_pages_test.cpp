// The shell's compiled-in pages: look-up, hashes, and serving under the content-security policy.
#include <gtest/gtest.h>
#include <sodium.h>

#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "context/page_table.h"
#include "fw/csp.h"
#include "fw/pages.h"

namespace {

using shell::embedded_page_table;

// Computes a policy source independently of the table: the SHA-256 digest in padded base64,
// between quotes. The encoded length already counts the closing NUL, so the array can be read as a
// C string.
std::string sha256_source(std::string_view text) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  char encoded[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(encoded, sizeof encoded, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(encoded) + "'";
}

// Erases the CR and keeps the LF. The search restarts from the beginning each time, so several CRs
// before one LF all go, while a CR with no LF after it stays.
std::string lf_form(std::string text) {
  for (std::size_t at; (at = text.find("\r\n")) != std::string::npos;) text.erase(at, 1);
  return text;
}

// Yields first, first + 1 and so on, which makes nonces predictable. The counter lives inside the
// function object, so a copy counts on its own.
fw::NonceSource counting_nonces(std::uint64_t first) {
  return [next = first]() mutable -> std::optional<std::uint64_t> { return next++; };
}

TEST(PageTable, LooksUpExactKeysOnly) {
  auto table = embedded_page_table();
  std::vector<std::string_view> keys;
  for (const auto& [key, stored] : table->list_pages()) {
    keys.push_back(key);
    EXPECT_FALSE(stored.empty());
    auto page = table->get_page(key);
    ASSERT_TRUE(page.has_value()) << key;
    // The listing hands out the stored, compressed bytes, while get_page returns them unpacked;
    // the two must not be mixed up.
    EXPECT_GT(page->size(), stored.size()) << key << " is stored compressed";
  }
  // The expected order is the table's own, which is not alphabetical.
  EXPECT_EQ(keys, (std::vector<std::string_view>{"/offline.html", "/header.js", "/header.html", "/offline.js",
                                                 "/crashed.html", "/pages.css"}));
  // The table adds no suffix and ignores neither case nor blanks. "/header" misses here although
  // serve_page finds it, because the ".html" fallback belongs to serving.
  for (auto miss : {"/", "", "header.html", "/Header.html", "/header.html ", "/header", "/index.html",
                    "/offline.html/", "/header.jsx"}) {
    EXPECT_FALSE(table->get_page(miss).has_value()) << miss;
  }
}

TEST(PageTable, ScriptHashesAreOverTheLfFormOfEachScript) {
  auto table = embedded_page_table();
  auto header_js = *table->get_page("/header.js");
  auto offline_js = *table->get_page("/offline.js");
  // If the scripts had plain LF ends, both forms would be equal and the comparison could not show
  // which one was hashed.
  ASSERT_NE(header_js.find("\r\n"), std::string::npos) << "scripts are stored with CR LF line ends";
  ASSERT_NE(offline_js.find("\r\n"), std::string::npos);

  // Each of these keys, even a script, yields the same two hashes: header.js first, then
  // offline.js.
  for (auto key : {"/header.html", "/offline.html", "/crashed.html", "/header.js"}) {
    auto hashes = table->page_hashes(key);
    ASSERT_EQ(hashes.size(), 2u) << key;
    EXPECT_EQ(hashes[0].kind, fw::HashKind::Script);
    EXPECT_EQ(hashes[0].source, sha256_source(lf_form(header_js)));
    EXPECT_EQ(hashes[1].source, sha256_source(lf_form(offline_js)));
    EXPECT_NE(hashes[0].source, sha256_source(header_js));
    // 32 digest bytes give 44 base64 characters; the opening quote with "sha256-" adds 8 and the
    // closing quote 1.
    EXPECT_EQ(hashes[0].source.size(), 53u);
  }
}

// A page's style is a nonced element of its own or the shared stylesheet of the table.
TEST(PageTable, PagesCarryNoInlineScriptAndANoncedStyle) {
  auto table = embedded_page_table();
  const std::string nonced = "<style nonce=\"" + std::string(fw::kStyleNoncePlaceholder) + "\">";
  const std::string shared = "<link rel=\"stylesheet\" href=\"./pages.css\">";
  // The first element is written out as a pair because the element type of the list is deduced
  // from it; the others convert to that type.
  for (const auto& [key, style] : {std::pair{"/header.html", nonced}, {"/offline.html", shared}, {"/crashed.html", shared}}) {
    auto page = *table->get_page(key);
    EXPECT_EQ(page.find("\r"), std::string::npos) << key;
    EXPECT_NE(page.find(style), std::string::npos) << key;
    // The configured script-src has no 'unsafe-inline', so a browser would block a plain inline
    // script or an event handler attribute. Style attributes and style elements without a nonce
    // are kept out as well.
    EXPECT_FALSE(std::regex_search(page, std::regex("<script>|\\son[a-z]+=|\\sstyle=|<style>"))) << key;
  }
  EXPECT_TRUE(table->get_page("/pages.css").has_value());
}

TEST(CspPolicy, ParsesAndWritesTheConfiguredText) {
  const std::string text =
      "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; connect-src ipc: http://ipc.test";
  auto policy = fw::parse_csp(text);
  ASSERT_EQ(policy.size(), 4u);
  EXPECT_EQ(policy[2], (fw::CspDirective{"style-src", {"'self'", "'unsafe-inline'"}}));
  EXPECT_EQ(fw::write_csp(policy), text);
  // Runs of blanks and tabs become one space, and empty directives vanish, including the one after
  // a trailing semicolon.
  EXPECT_EQ(fw::write_csp(fw::parse_csp("  a  x\ty ;;  b ;")), "a x y; b");
}

// Scripts are numbered before styles whatever their place in the body: the script comes last but
// gets 7, and the styles get 8 and 9.
TEST(CspPolicy, EachPlaceholderGetsItsOwnNonceAndHashesFollow) {
  std::string body = std::string("<style nonce=\"") + std::string(fw::kStyleNoncePlaceholder) + "\"></style>" +
                     "<style nonce=\"" + std::string(fw::kStyleNoncePlaceholder) + "\"></style>" +
                     "<script nonce=\"" + std::string(fw::kScriptNoncePlaceholder) + "\"></script>";
  const fw::ScriptHash hashes[] = {{fw::HashKind::Script, "'sha256-A'"}, {fw::HashKind::Style, "'sha256-B'"}};
  auto page = fw::apply_csp(body, fw::parse_csp("default-src 'self'; style-src 'unsafe-inline'"), hashes,
                            counting_nonces(7));
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->body, "<style nonce=\"8\"></style><style nonce=\"9\"></style><script nonce=\"7\"></script>");
  // The existing style-src keeps its source and gains 'self', then its nonces, then its hash. The
  // policy had no script-src, so one is appended at the end. Each hash goes to the directive of
  // its kind.
  EXPECT_EQ(page->policy,
            "default-src 'self'; style-src 'unsafe-inline' 'self' 'nonce-8' 'nonce-9' 'sha256-B'; "
            "script-src 'self' 'nonce-7' 'sha256-A'");
}

// Without placeholders and hashes no directive is created and no 'self' is slipped in, so 'none'
// stays in force.
TEST(CspPolicy, NothingToAddLeavesThePolicyAlone) {
  auto page = fw::apply_csp("<p>plain</p>", fw::parse_csp("default-src 'none'"), {}, counting_nonces(1));
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->policy, "default-src 'none'");
}

// The body needs a nonce and the source has none to give. The whole page fails, so the placeholder
// is not sent out as it stands.
TEST(CspPolicy, NoRandomSourceIsAnError) {
  std::string body = std::string(fw::kStyleNoncePlaceholder);
  auto page = fw::apply_csp(body, {}, {}, [] { return std::optional<std::uint64_t>{}; });
  EXPECT_FALSE(page.has_value());
}

TEST(CspPolicy, RandomNoncesDiffer) {
  auto a = fw::random_nonce();
  auto b = fw::random_nonce();
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
}

const fw::CspPolicy kConfigured = fw::parse_csp(
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; connect-src ipc: http://ipc.test");

// Gives empty text when there is no style element with a nonce made of digits, which the test
// below treats as a failure.
std::string style_nonce_of(const std::string& body) {
  std::smatch match;
  if (!std::regex_search(body, match, std::regex("<style nonce=\"([0-9]+)\">"))) return {};
  return match[1];
}

// The page is served twice because the nonce must be new for each response; a policy kept from one
// response does not fit the body of another.
TEST(ServePage, HtmlGetsThePolicyWithTheNonceOfItsStyleElement) {
  auto table = embedded_page_table();
  auto first = fw::serve_page(*table, "/header.html", kConfigured);
  auto second = fw::serve_page(*table, "/header.html", kConfigured);
  ASSERT_TRUE(first && second);
  for (const auto* page : {&*first, &*second}) {
    ASSERT_TRUE(page->policy.has_value());
    EXPECT_EQ(page->content_type, "text/html");
    const auto nonce = style_nonce_of(page->body);
    ASSERT_FALSE(nonce.empty());
    const auto hashes = table->page_hashes("/header.html");
    // Both hashes follow 'self' in script-src, with no nonce there. The style-src already has
    // 'self', so it is not added twice, and the nonce goes last. Directive order stays as
    // configured.
    EXPECT_EQ(*page->policy, "default-src 'self'; script-src 'self' " + std::string(hashes[0].source) + " " +
                                 std::string(hashes[1].source) + "; style-src 'self' 'unsafe-inline' 'nonce-" +
                                 nonce + "'; connect-src ipc: http://ipc.test");
  }
  EXPECT_NE(style_nonce_of(first->body), style_nonce_of(second->body));
}

TEST(ServePage, ScriptsAndMisses) {
  auto table = embedded_page_table();
  auto script = fw::serve_page(*table, "/offline.js", kConfigured);
  ASSERT_TRUE(script.has_value());
  // The policy travels with HTML pages; a script is sent without one and with its CR LF line ends
  // unchanged.
  EXPECT_FALSE(script->policy.has_value());
  EXPECT_EQ(script->content_type, "text/javascript");
  EXPECT_EQ(script->body, *table->get_page("/offline.js"));

  auto encoded = fw::serve_page(*table, "/offline%2Ehtml", kConfigured);
  ASSERT_TRUE(encoded.has_value());
  // The key reports the entry that was found, not the path that was asked for: "%2E" has become a
  // dot here, and below ".html" has been added.
  EXPECT_EQ(encoded->key, "/offline.html");
  auto without_suffix = fw::serve_page(*table, "/header", kConfigured);  // the ".html" fallback
  ASSERT_TRUE(without_suffix.has_value());
  EXPECT_EQ(without_suffix->key, "/header.html");
  EXPECT_TRUE(without_suffix->policy.has_value());

  // "/" has no index page to fall back on. "/%2e%2e/header.html" is decoded but not resolved as a
  // folder path, so it matches no key.
  for (auto miss : {"/", "", "/nothing", "/offline.html/x", "/%2e%2e/header.html"}) {
    EXPECT_FALSE(fw::serve_page(*table, miss, kConfigured).has_value()) << miss;
  }
}

// An escape that is cut short or not hexadecimal stays in the key as written instead of failing
// the request. A path without a leading slash gets one, since the table's keys begin with it.
TEST(PageKeyForPath, PercentDecodesAndKeepsBrokenEscapes) {
  EXPECT_EQ(fw::page_key_for_path("/a%20b"), "/a b");
  EXPECT_EQ(fw::page_key_for_path("a"), "/a");
  EXPECT_EQ(fw::page_key_for_path("/a%2"), "/a%2");
  EXPECT_EQ(fw::page_key_for_path("/a%zz"), "/a%zz");
}

}  // namespace
