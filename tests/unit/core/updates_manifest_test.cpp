/*
 * Checks read_release_manifest, which turns the text of the update feed into the release for
 * linux-x86_64 or an error that names the reason. The accepted feeds show which fields are carried
 * over and which may be absent. The refused ones fix the wording of the errors and show which
 * check speaks first.
 */
#include "updates/release_manifest.h"

#include <gtest/gtest.h>

namespace {

using updates::read_release_manifest;

// The Windows entry comes first in the feed, so taking the first platform instead of the matching
// one would fail. The signature is kept as the text in the feed, not decoded.
TEST(ReleaseManifest, ReadsTheReleaseForThisPlatform) {
  auto release = read_release_manifest(R"({
    "version": "0.4.0-rc.1", "notes": "Fixes", "pub_date": "2026-01-02T03:04:05Z",
    "platforms": {
      "windows-x86_64": {"url": "https://u.example/w.msi", "signature": "d2luZG93cw=="},
      "linux-x86_64": {"url": "https://u.example/l.run", "signature": "bGludXg="}
    }})");
  // The streamed error is evaluated only when the assertion fails, so error() is not called on a
  // successful result.
  ASSERT_TRUE(release) << release.error();
  EXPECT_EQ(release->version, "0.4.0-rc.1");
  EXPECT_EQ(release->parsed_version.pre_release, "rc.1");
  EXPECT_EQ(release->notes, "Fixes");
  EXPECT_EQ(release->pub_date, "2026-01-02T03:04:05Z");
  EXPECT_EQ(release->url, "https://u.example/l.run");
  EXPECT_EQ(release->signature, "bGludXg=");

  // Notes and date may be left out; missing notes are nullopt, not an empty string.
  auto minimal = read_release_manifest(
      R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"https://u.example/p","signature":"cw=="}}})");
  ASSERT_TRUE(minimal) << minimal.error();
  EXPECT_EQ(minimal->notes, std::nullopt);
}

// Each feed is expected to fail with one exact message, so changing a text in the reader means
// changing it here.
TEST(ReleaseManifest, RefusesMalformedFeedsWithTheirReason) {
  const std::string linux_entry = R"("linux-x86_64":{"url":"https://u.example/p","signature":"cw=="})";
  struct Case {
    std::string feed;
    std::string error;
  };
  // The order of checks shows in the last rows. An unclosed run of brackets is reported as too
  // deep, not as invalid JSON, and an oversized feed of spaces as too large. The limits come from
  // the reader's own constants and are passed by one, so these rows follow when a limit changes.
  const std::vector<Case> cases{
      {"", "the update feed is not valid JSON"},
      {"{\"version\":\"1.0.0\",", "the update feed is not valid JSON"},
      {"<html>502</html>", "the update feed is not valid JSON"},
      {"[1,2]", "the update feed is not a JSON object"},
      {R"({"platforms":{)" + linux_entry + "}}", "the update feed has no `version` text"},
      {R"({"version":7,"platforms":{)" + linux_entry + "}}", "the update feed has no `version` text"},
      {R"({"version":"v1.0.0","platforms":{)" + linux_entry + "}}",
       "the update feed names a version that is not a semantic version: invalid version number \"v1\""},
      {R"({"version":"1.0","platforms":{)" + linux_entry + "}}",
       "the update feed names a version that is not a semantic version: a version has three numbers: \"1.0\""},
      {R"({"version":"1.0.0","notes":5,"platforms":{)" + linux_entry + "}}",
       "the update feed has a `notes` that is not a string"},
      {R"({"version":"1.0.0"})", "the update feed has no `platforms` object"},
      {R"({"version":"1.0.0","platforms":[]})", "the update feed has no `platforms` object"},
      {R"({"version":"1.0.0","platforms":{"darwin-aarch64":{}}})", "the update feed offers no release for linux-x86_64"},
      {R"({"version":"1.0.0","platforms":{"linux-x86_64":"x"}})",
       "the update feed has a release for linux-x86_64 that is not an object"},
      {R"({"version":"1.0.0","platforms":{"linux-x86_64":{"signature":"cw=="}}})",
       "the update feed has no `url` text for linux-x86_64"},
      {R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"https://u.example/p","signature":""}}})",
       "the update feed has an empty `signature` for linux-x86_64"},
      {R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"https://u.example/p","signature":")" +
           std::string(updates::kMaxSignatureBytes + 1, 'A') + "\"}}}",
       "the update feed has a `signature` that is too long for linux-x86_64"},
      {std::string(updates::kMaxManifestDepth + 1, '[') + std::string(updates::kMaxManifestDepth + 1, ']'),
       "the update feed is nested too deeply"},
      {std::string(200'000, '[') , "the update feed is nested too deeply"},
      {std::string(updates::kMaxManifestBytes + 1, ' '), "the update feed is larger than allowed"},
  };
  for (const auto& c : cases) {
    auto release = read_release_manifest(c.feed);
    // The feed is cut to 80 characters because some cases are huge and would flood the failure
    // output.
    ASSERT_FALSE(release) << c.feed.substr(0, 80);
    EXPECT_EQ(release.error(), c.error) << c.feed.substr(0, 80);
  }
}

// A depth check that merely counts brackets would refuse these notes, as 200 is more than the
// nesting a feed may have. The escaped quote before the last bracket catches a scanner that takes
// it for the end of the string.
TEST(ReleaseManifest, BracketsInsideStringsDoNotCountAsNesting) {
  std::string notes(200, '[');
  auto release = read_release_manifest(R"({"version":"1.0.0","notes":")" + notes +
                                       R"(\"[","platforms":{"linux-x86_64":{"url":"https://u.example/p","signature":"cw=="}}})");
  ASSERT_TRUE(release) << release.error();
  EXPECT_EQ(release->notes, notes + "\"[");
}

}  // namespace
