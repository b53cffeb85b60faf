/*
 * Builds a list of made-up addresses from a pseudo-random generator with a fixed seed. url_corpus
 * draws a kind for each entry by weight and calls the matching builder, which puts the address
 * together from fixed text, table entries and random tokens. All builders advance the same Random,
 * so adding or moving a draw, or changing the size of a table, alters the addresses that follow
 * and makes results incomparable with earlier ones.
 */
#include "corpus.h"

#include <array>
#include <cstdint>
#include <string_view>

namespace bench {
namespace {

// A small xorshift generator: its sequence is fixed by the seed on every platform, unlike the
// standard library's distributions.
class Random {
 public:
  // The seed must not be 0: shifts and XORs of zero stay zero, and every draw would be the same.
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return state_;
  }
  // Gives 0 to n - 1; n must not be 0. The modulo's bias is negligible for ranges this small
  // against 64 bits.
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
  template <typename T, std::size_t N>
  const T& pick(const std::array<T, N>& items) {
    return items[below(N)];
  }
  std::string token(std::size_t length) {
    // Exactly 64 characters, so all are equally likely, and none of them needs escaping in a URL.
    static constexpr std::string_view kChars =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-";
    std::string out;
    for (std::size_t i = 0; i < length; ++i) out += kChars[below(kChars.size())];
    return out;
  }
  // max itself is excluded: number(40) gives "0" to "39".
  std::string number(std::size_t max) { return std::to_string(below(max)); }

 private:
  std::uint64_t state_;
};

constexpr std::array<std::string_view, 8> kSections = {
    "projects", "gallery", "commissions", "messages", "settings", "shop", "profile", "uploads"};
constexpr std::array<std::string_view, 6> kTabs = {"files",    "comments", "history",
                                                   "sketches", "invoices", "team"};
constexpr std::array<std::string_view, 6> kIdnHosts = {
    "bücher.example", "münchen.brannowick.example", "例え.テスト", "ατελιέ.example",
    "мастерская.рф",  "künstler-straße.de"};
constexpr std::array<std::string_view, 5> kIpv6Hosts = {
    "[2001:db8::1]", "[::1]", "[2001:0db8:0000:0000:0000:ff00:0042:8329]",
    "[fe80::1ff:fe23:4567:890a]", "[::ffff:192.0.2.128]"};

// One address in four is on the preview host, half have a tab in the path, a third a query and a
// quarter a fragment, each drawn independently.
std::string service_page(Random& r) {
  std::string out =
      r.below(4) == 0 ? "https://preview.brannowick.example/" : "https://app.brannowick.example/";
  out += r.pick(kSections);
  out += "/" + r.number(100000);
  if (r.below(2)) out += "/" + std::string(r.pick(kTabs));
  if (r.below(3) == 0) out += "?tab=" + std::string(r.pick(kTabs)) + "&page=" + r.number(40);
  if (r.below(4) == 0) out += "#comment-" + r.number(9999);
  return out;
}

std::string partner_page(Random& r) {
  switch (r.below(3)) {
    case 0:
      return "https://checkout.stripe.com/c/pay/cs_live_" + r.token(58) + "#fid" + r.token(40);
    case 1:
      return "https://brannowick.daily.co/" + r.token(12) + "?t=" + r.token(24);
    default:
      return "https://appleid.apple.com/auth/authorize?client_id=example.brannowick.app"
             "&response_mode=form_post&scope=name%20email&state=" +
             r.token(32);
  }
}

std::string sign_in_redirect(Random& r) {
  // The redirect address is percent-encoded because it is itself a query value. Its last %2F is
  // split over two literals, which the compiler joins again.
  return "https://accounts.google.com/o/oauth2/v2/auth?client_id=" + r.number(999999999) + "-" +
         r.token(32) +
         ".apps.googleusercontent.com&redirect_uri=https%3A%2F%2Fapp.brannowick.example%2Fauth%"
         "2Fcallback&response_type=code&scope=openid%20email%20profile&access_type=offline"
         "&prompt=consent&code_challenge=" +
         r.token(43) + "&code_challenge_method=S256&state=" + r.token(64) + "&nonce=" + r.token(22);
}

std::string idn_page(Random& r) {
  // The parentheses around the conditional are needed, as ?: binds more loosely than +.
  return "https://" + std::string(r.pick(kIdnHosts)) + "/" + std::string(r.pick(kSections)) + "/" +
         r.number(1000) + (r.below(2) ? "?q=" + r.token(6) : "");
}

std::string ip_page(Random& r) {
  if (r.below(2))
    return "http://" + std::string(r.pick(kIpv6Hosts)) + ":" +
           std::to_string(1024 + r.below(60000)) + "/api/v1/" + std::string(r.pick(kSections));
  return "http://192.168." + r.number(256) + "." + r.number(256) + ":" +
         std::to_string(1024 + r.below(60000)) + "/" + std::string(r.pick(kSections));
}

std::string other_page(Random& r) {
  switch (r.below(4)) {
    case 0:
      return "mailto:studio" + r.number(500) + "@brannowick.example?subject=Commission%20" +
             r.number(9999);
    case 1:
      // The dot segments make a parser that normalises paths remove the first token again.
      return "https://www.example.com/blog/" + r.token(10) + "/../" + r.token(8) + "/./index.html";
    case 2:
      // Upper case in scheme and host, and the default port of https, are there for a parser to
      // normalise; the case of the path is significant.
      return "HTTPS://App.Brannowick.Example:443/Shop/Item-" + r.number(9999);
    default:
      return "https://cdn.brannowick.example/assets/" + r.token(16) + "/" + r.token(8) +
             ".webp?w=" + r.number(2048) + "&h=" + r.number(2048) + "&fit=cover";
  }
}

}  // namespace

std::vector<std::string> url_corpus(std::size_t count) {
  Random r(0x5eed'b7a0'0c0f'fee1ULL);
  std::vector<std::string> corpus;
  corpus.reserve(count);
  while (corpus.size() < count) {
    // Out of 20 draws, on average 9 are service pages, 3 partner pages, 2 sign-in redirects, 2
    // international hosts, 1 an IP address and 3 other forms. Repeated addresses are not filtered
    // out.
    const std::size_t kind = r.below(20);
    if (kind < 9) {
      corpus.push_back(service_page(r));
    } else if (kind < 12) {
      corpus.push_back(partner_page(r));
    } else if (kind < 14) {
      corpus.push_back(sign_in_redirect(r));
    } else if (kind < 16) {
      corpus.push_back(idn_page(r));
    } else if (kind < 17) {
      corpus.push_back(ip_page(r));
    } else {
      corpus.push_back(other_page(r));
    }
  }
  return corpus;
}

}  // namespace bench
