/*
 * Turns Content-Security-Policy text into directives and back, and fits a configured policy to one
 * page. For a page, script placeholders and then style placeholders in the body are replaced with
 * fresh nonces, and the nonces are added to the matching directives along with the hashes of the
 * same kind. The configured policy is copied first, so one page's nonces do not reach the next. If
 * a nonce cannot be had, the page is refused as a whole.
 */
#include "fw/csp.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>

namespace fw {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_space(text[i])) ++i;
    std::size_t start = i;
    while (i < text.size() && !is_space(text[i])) ++i;
    // Trailing whitespace leaves an empty run here, which is not a word.
    if (i > start) words.emplace_back(text.substr(start, i - start));
  }
  return words;
}

// Replaces every occurrence of `placeholder` with its own nonce, in page order.
std::expected<std::vector<std::string>, std::string> replace_placeholders(
    std::string& body, std::string_view placeholder, const NonceSource& next_nonce) {
  std::vector<std::string> nonces;
  std::size_t at = 0;
  while ((at = body.find(placeholder, at)) != std::string::npos) {
    auto nonce = next_nonce();
    // The body may be half replaced by now; the caller returns the error and drops it.
    if (!nonce) return std::unexpected("no random nonce available");
    nonces.push_back(std::to_string(*nonce));
    body.replace(at, placeholder.size(), nonces.back());
    // Continues behind the inserted nonce, so the search does not look at replaced text again.
    at += nonces.back().size();
  }
  return nonces;
}

CspDirective& directive_named(CspPolicy& policy, std::string_view name) {
  // With a repeated name the first directive is extended, the one browsers go by. The returned
  // reference holds only until the policy next grows.
  auto found = std::ranges::find(policy, name, &CspDirective::name);
  if (found != policy.end()) return *found;
  return policy.emplace_back(CspDirective{std::string(name), {}});
}

void add_sources(CspPolicy& policy, std::string_view directive, const std::vector<std::string>& nonces,
                 std::span<const ScriptHash> hashes, HashKind kind) {
  const bool has_hash = std::ranges::any_of(hashes, [&](const ScriptHash& h) { return h.kind == kind; });
  // Adding the directive with nothing to allow would change the policy: a new script-src, for
  // instance, stops scripts from falling back to default-src.
  if (nonces.empty() && !has_hash) return;
  auto& sources = directive_named(policy, directive).sources;
  // A directive created just now no longer inherits from default-src, so the page's own origin is
  // named; it is not added twice.
  if (std::ranges::find(sources, "'self'") == sources.end()) sources.emplace_back("'self'");
  for (const auto& nonce : nonces) sources.push_back("'nonce-" + nonce + "'");
  for (const auto& hash : hashes) {
    if (hash.kind == kind) sources.emplace_back(hash.source);
  }
}

}  // namespace

CspPolicy parse_csp(std::string_view text) {
  CspPolicy policy;
  while (!text.empty()) {
    // The last directive needs no semicolon: a failed find gives npos, which is cut to the text's
    // size.
    const std::size_t end = std::min(text.find(';'), text.size());
    auto words = split_words(text.substr(0, end));
    // Empty pieces are skipped, so "a b; ; c" gives two directives: a with the source b, and c
    // with none.
    if (!words.empty()) {
      CspDirective directive{std::move(words.front()), {}};
      directive.sources.assign(std::make_move_iterator(words.begin() + 1),
                               std::make_move_iterator(words.end()));
      policy.push_back(std::move(directive));
    }
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return policy;
}

std::string write_csp(const CspPolicy& policy) {
  std::string text;
  for (const auto& directive : policy) {
    if (!text.empty()) text += "; ";
    text += directive.name;
    for (const auto& source : directive.sources) text += ' ' + source;
  }
  return text;
}

std::optional<std::uint64_t> random_nonce() {
  std::uint64_t value = 0;
  auto* bytes = reinterpret_cast<unsigned char*>(&value);
  std::size_t filled = 0;
  while (filled < sizeof value) {
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop goes
    // on until all eight are there.
    const ssize_t got = getrandom(bytes + filled, sizeof value - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      // Zero is a valid random value, so failure is told apart by an empty optional.
      return std::nullopt;
    }
    filled += static_cast<std::size_t>(got);
  }
  return value;
}

std::expected<PolicedPage, std::string> apply_csp(std::string body, const CspPolicy& configured,
                                                  std::span<const ScriptHash> hashes,
                                                  const NonceSource& next_nonce) {
  auto script_nonces = replace_placeholders(body, kScriptNoncePlaceholder, next_nonce);
  if (!script_nonces) return std::unexpected(script_nonces.error());
  auto style_nonces = replace_placeholders(body, kStyleNoncePlaceholder, next_nonce);
  if (!style_nonces) return std::unexpected(style_nonces.error());

  CspPolicy policy = configured;
  add_sources(policy, "script-src", *script_nonces, hashes, HashKind::Script);
  add_sources(policy, "style-src", *style_nonces, hashes, HashKind::Style);
  return PolicedPage{std::move(body), write_csp(policy)};
}

}  // namespace fw
