/*
 * Turns the text of an update manifest into a Release for one platform, or into a single message
 * saying why it can't. The text passes a size and a nesting check before the JSON parser sees it;
 * then the top-level members are read, and last the platform's entry. The first failing step ends
 * the read, so a caller never gets a half-filled release. The url and signature are only checked
 * to be non-empty text within their limits; neither is decoded here.
 */
#include "updates/release_manifest.h"

#include <nlohmann/json.hpp>

#include "text/json_nesting.h"

namespace updates {
namespace {

using Json = nlohmann::json;

// Every message continues the words "the update feed ", so callers pass a verb phrase such as "is
// not valid JSON".
std::unexpected<std::string> feed_error(std::string why) { return std::unexpected("the update feed " + std::move(why)); }


// A member that must be a string when present.
std::expected<std::optional<std::string>, std::string> optional_text(const Json& object, const char* key) {
  auto found = object.find(key);
  // An absent member and an explicit null both succeed with an empty optional; only a value of
  // another type is an error.
  if (found == object.end() || found->is_null()) return std::nullopt;
  if (!found->is_string()) return feed_error(std::string("has a `") + key + "` that is not a string");
  return found->get<std::string>();
}

std::expected<std::string, std::string> required_text(const Json& object, const char* key, std::string_view where,
                                                       std::size_t max_bytes) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_string()) {
    return feed_error(std::string("has no `") + key + "` text" + std::string(where));
  }
  std::string text = found->get<std::string>();
  if (text.empty()) return feed_error(std::string("has an empty `") + key + "`" + std::string(where));
  if (text.size() > max_bytes) return feed_error(std::string("has a `") + key + "` that is too long" + std::string(where));
  return text;
}

}  // namespace

std::expected<Release, std::string> read_release_manifest(std::string_view text, std::string_view platform) {
  if (text.size() > kMaxManifestBytes) return feed_error("is larger than allowed");
  if (!text::json_nesting_within(text, kMaxManifestDepth)) return feed_error("is nested too deeply");
  // With exceptions off, a syntax error yields a discarded value, which has to be tested before
  // the tree is used.
  Json root = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (root.is_discarded()) return feed_error("is not valid JSON");
  if (!root.is_object()) return feed_error("is not a JSON object");

  Release release;
  auto version = required_text(root, "version", "", 256);
  // The message already has its prefix, so it is passed on without another feed_error.
  if (!version) return std::unexpected(version.error());
  auto parsed = parse_semantic_version(*version);
  if (!parsed) return feed_error("names a version that is not a semantic version: " + parsed.error());
  // The parsed version owns its strings, so the text it was read from can be moved away now.
  release.version = std::move(*version);
  release.parsed_version = std::move(*parsed);

  auto notes = optional_text(root, "notes");
  if (!notes) return std::unexpected(notes.error());
  release.notes = std::move(*notes);
  auto pub_date = optional_text(root, "pub_date");
  if (!pub_date) return std::unexpected(pub_date.error());
  release.pub_date = std::move(*pub_date);

  auto platforms = root.find("platforms");
  if (platforms == root.end() || !platforms->is_object()) return feed_error("has no `platforms` object");
  auto entry = platforms->find(std::string(platform));
  if (entry == platforms->end()) return feed_error("offers no release for " + std::string(platform));
  if (!entry->is_object()) return feed_error("has a release for " + std::string(platform) + " that is not an object");
  const std::string where = " for " + std::string(platform);
  auto url = required_text(*entry, "url", where, kMaxPackageUrlBytes);
  if (!url) return std::unexpected(url.error());
  auto signature = required_text(*entry, "signature", where, kMaxSignatureBytes);
  if (!signature) return std::unexpected(signature.error());
  release.url = std::move(*url);
  release.signature = std::move(*signature);
  return release;
}

}  // namespace updates
