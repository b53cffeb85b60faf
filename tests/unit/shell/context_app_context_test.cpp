// The application context as start-up builds it from the compiled-in configuration.
#include <gtest/gtest.h>
#include <sodium.h>

#include "context/app_context.h"
#include "context/page_table.h"

namespace {

using namespace shell;

// The page table goes in as an argument and comes back as the context's pages, so the last check
// looks a page up through the context.
TEST(BuildAppContext, CarriesTheBuiltInConfiguration) {
  auto context = build_app_context(embedded_page_table());
  ASSERT_TRUE(context.has_value()) << context.error();
  const auto& config = context->config;
  EXPECT_EQ(config.product_name, "Brannowick");
  EXPECT_EQ(config.version, "0.3.5");
  EXPECT_TRUE(config.identifier.ends_with(".desktop"));
  EXPECT_TRUE(config.content_security_policy.starts_with(
      "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; connect-src ipc: "));
  // The policy ends without a separator.
  EXPECT_FALSE(config.content_security_policy.ends_with(";"));
  EXPECT_TRUE(config.policy_modifiable);
  EXPECT_FALSE(config.freeze_prototype);

  ASSERT_EQ(config.plugins.size(), 1u);
  const auto& updater = config.plugins.at("updater");
  ASSERT_EQ(updater.size(), 2u);
  // The JSON object iterates in key order, so "endpoints" comes before "pubkey"; together with the
  // size of two this pins the whole set of keys.
  EXPECT_EQ(updater.begin().key(), "endpoints");
  ASSERT_EQ(updater.at("endpoints").size(), 1u);
  const std::string endpoint = updater.at("endpoints")[0];
  EXPECT_TRUE(endpoint.starts_with("https://"));
  EXPECT_TRUE(endpoint.ends_with("/latest.json"));

  EXPECT_EQ(context->package.name, "Brannowick");
  EXPECT_EQ(context->package.package_name, "brannowick-desktop");
  // The package holds the version as parsed numbers, while the config holds it as text. The two
  // must agree, so a version change touches both checks.
  EXPECT_EQ(context->package.version, (SemanticVersion{0, 3, 5, "", ""}));
  EXPECT_TRUE(context->package.authors.empty());
  EXPECT_TRUE(context->package.description.empty());

  EXPECT_EQ(context->default_window_icon.width, 16u);
  EXPECT_EQ(context->default_window_icon.height, 16u);
  // 16 by 16 pixels at four bytes each make 1024.
  EXPECT_EQ(context->default_window_icon.rgba.size(), 1024u);
  ASSERT_NE(context->pages, nullptr);
  EXPECT_TRUE(context->pages->get_page("/header.html").has_value());
}

// The configured key is a whole key file in base64: a comment line, then the key line, which is
// base64 again. Hence two layers to undo.
TEST(BuildAppContext, UpdaterKeyIsAMinisignPublicKeyFile) {
  auto context = build_app_context(embedded_page_table());
  ASSERT_TRUE(context.has_value());
  const std::string pubkey = context->config.plugins.at("updater").at("pubkey");
  ASSERT_EQ(pubkey.size(), 152u);
  // Base64 shrinks when decoded, four characters to three bytes, so a buffer as long as the text
  // is large enough. It is cut to the real length afterwards.
  std::string file(pubkey.size(), '\0');
  std::size_t length = 0;
  ASSERT_EQ(sodium_base642bin(reinterpret_cast<unsigned char*>(file.data()), file.size(), pubkey.data(),
                              pubkey.size(), nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL),
            0);
  file.resize(length);
  const auto newline = file.find('\n');
  ASSERT_NE(newline, std::string::npos);
  EXPECT_TRUE(file.starts_with("untrusted comment: minisign public key "));
  // 2 + 8 + 32 bytes are 42, which base64 writes as 56 characters without padding; the line feed
  // makes 57.
  const std::string key_line = file.substr(newline + 1);
  EXPECT_EQ(key_line.size(), 57u);  // base64 of "Ed", an 8-byte key id and 32 key bytes, then LF
  // "Ed" fills the first two characters and four bits of the third. The other two bits come from
  // the key id, so the third may be Q, R, S or T.
  EXPECT_TRUE(key_line.starts_with("RWQ") || key_line.starts_with("RWS") || key_line.starts_with("RWT") ||
              key_line.starts_with("RWR"));
}

TEST(SemanticVersion, ParsesTheStandardForm) {
  struct Case {
    std::string_view text;
    bool valid;
  };
  // Leading zeros are refused in the three numbers and in numeric pre-release parts. The
  // twenty-digit number is refused because it exceeds 64 bits.
  const Case cases[] = {
      {"0.3.5", true},         {"1.0.0-alpha.1", true}, {"1.0.0+build.7", true}, {"1.0.0-rc.1+b", true},
      {"1.0", false},          {"1.0.0.0", false},      {"01.0.0", false},       {"1.0.0-01", false},
      {"1.0.0-", false},       {"1.0.0+", false},       {"v1.0.0", false},       {"1.0.0-a..b", false},
      {"", false},             {"1.0.x", false},        {"99999999999999999999.0.0", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_semantic_version(c.text).has_value(), c.valid) << c.text;
  // The "-" and "+" separators are not kept in the parsed parts.
  EXPECT_EQ(*parse_semantic_version("1.2.3-rc.1+b.5"), (SemanticVersion{1, 2, 3, "rc.1", "b.5"}));
}

}  // namespace
