// The basic URL parser (https://url.spec.whatwg.org/#concept-basic-url-parser), without the
// state override that only the URL setters use. The input is UTF-8; every decision of the state
// machine is on an ASCII code point, so it runs over bytes, and the percent-encode steps encode
// the bytes of a non-ASCII code point one by one, which is what UTF-8 percent-encoding a code
// point yields.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "url/code_points.h"
#include "url/host.h"
#include "url/percent_encoding.h"
#include "url/schemes.h"
#include "url/url.h"

namespace url {
namespace {

using detail::EncodeSet;

enum class State {
  scheme_start,
  scheme,
  no_scheme,
  special_relative_or_authority,
  path_or_authority,
  relative,
  relative_slash,
  special_authority_slashes,
  special_authority_ignore_slashes,
  authority,
  host,
  port,
  file,
  file_slash,
  file_host,
  path_start,
  path,
  opaque_path,
  query,
  fragment,
};

constexpr int kEof = -1;

// Classes of the code points that end a run in some state (see Parser::run_end).
constexpr std::uint8_t kStopSlash = 1;      // "/"
constexpr std::uint8_t kStopQuery = 2;      // "?"
constexpr std::uint8_t kStopFragment = 4;   // "#"
constexpr std::uint8_t kStopBackslash = 8;  // "\\", for special URLs
constexpr std::uint8_t kStopAt = 16;        // "@"
constexpr std::uint8_t kStopColon = 32;     // ":"
constexpr std::uint8_t kStopBracket = 64;   // "[" and "]"
constexpr std::uint8_t kStopSpace = 128;    // " "

constexpr std::array<std::uint8_t, 256> kStopClasses = [] {
  std::array<std::uint8_t, 256> classes{};
  classes['/'] = kStopSlash;
  classes['?'] = kStopQuery;
  classes['#'] = kStopFragment;
  classes['\\'] = kStopBackslash;
  classes['@'] = kStopAt;
  classes[':'] = kStopColon;
  classes['['] = kStopBracket;
  classes[']'] = kStopBracket;
  classes[' '] = kStopSpace;
  return classes;
}();
constexpr std::uint8_t kStopAuthority = kStopSlash | kStopQuery | kStopFragment;

// Classes of the path state: the code points that end a segment, and the path percent-encode set.
constexpr std::uint8_t kSegmentEnd = 1;         // "/", "?", "#"
constexpr std::uint8_t kSpecialSegmentEnd = 2;  // the same and "\\", for special URLs
constexpr std::uint8_t kPathEncode = 4;
constexpr std::array<std::uint8_t, 256> kPathClasses = [] {
  std::array<std::uint8_t, 256> classes{};
  for (int c = 0; c < 256; ++c)
    if (detail::kEncodeSets[c] & detail::encode_set_bit(EncodeSet::path)) classes[c] = kPathEncode;
  for (unsigned char c : std::string_view("/?#")) classes[c] |= kSegmentEnd | kSpecialSegmentEnd;
  classes['\\'] |= kSpecialSegmentEnd;
  return classes;
}();

constexpr bool is_scheme_code_point(char c) {
  return detail::is_ascii_alphanumeric(c) || c == '+' || c == '-' || c == '.';
}

constexpr std::array<bool, 256> kSchemeCodePoints = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 0x80; ++c) table[c] = is_scheme_code_point(static_cast<char>(c));
  return table;
}();

// https://url.spec.whatwg.org/#windows-drive-letter
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && detail::is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

// https://url.spec.whatwg.org/#normalized-windows-drive-letter
bool is_normalized_windows_drive_letter(std::string_view s) {
  return is_windows_drive_letter(s) && s[1] == ':';
}

// https://url.spec.whatwg.org/#start-with-a-windows-drive-letter
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  const char third = s[2];
  return third == '/' || third == '\\' || third == '?' || third == '#';
}

bool is_ascii_case_insensitive(std::string_view s, std::string_view lower) {
  if (s.size() != lower.size()) return false;
  for (std::size_t i = 0; i < s.size(); ++i)
    if (detail::ascii_lower(s[i]) != lower[i]) return false;
  return true;
}

// https://url.spec.whatwg.org/#single-dot-path-segment
bool is_single_dot_segment(std::string_view s) {
  if (s.empty() || s.size() > 3) return false;
  return s == "." || is_ascii_case_insensitive(s, "%2e");
}

// https://url.spec.whatwg.org/#double-dot-path-segment
bool is_double_dot_segment(std::string_view s) {
  if (s.size() < 2 || s.size() > 6) return false;
  return s == ".." || is_ascii_case_insensitive(s, ".%2e") ||
         is_ascii_case_insensitive(s, "%2e.") || is_ascii_case_insensitive(s, "%2e%2e");
}

// https://url.spec.whatwg.org/#shorten-a-urls-path
void shorten_path(Url& url) {
  if (url.scheme == "file" && url.path.size() == 1 &&
      is_normalized_windows_drive_letter(url.path[0]))
    return;
  if (!url.path.empty()) url.path.pop_back();
}

struct InputScan {
  bool has_tab_or_newline = false;
  bool has_non_ascii = false;
};

// One pass over the input, eight bytes at a time. Tab and newlines are C0 controls, which are
// rare: a word with a byte below 0x20 has (w - 0x20..20) & ~w & 0x80..80 not zero (a borrow
// can flag more bytes, which only costs the exact look below).
InputScan scan_input(std::string_view input) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  std::uint64_t controls = 0;
  std::uint64_t all_bits = 0;
  std::size_t i = 0;
#if defined(__SSE2__)
  // Sixteen bytes at a time where SSE2 is there (every x86-64): the sign bits are the bytes of
  // 0x80 and above, and a signed "less than 0x20" is a C0 control or one of those.
  unsigned high_mask = 0;
  unsigned control_mask = 0;
  for (; i + 16 <= input.size(); i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(input.data() + i));
    const auto high = static_cast<unsigned>(_mm_movemask_epi8(v));
    high_mask |= high;
    control_mask |=
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmplt_epi8(v, _mm_set1_epi8(0x20)))) & ~high;
  }
  if (high_mask != 0) all_bits |= kHighs;
  if (control_mask != 0) controls |= kHighs;
#endif
  for (; i + 8 <= input.size(); i += 8) {
    std::uint64_t w = 0;
    std::memcpy(&w, input.data() + i, 8);
    all_bits |= w;
    controls |= (w - kOnes * 0x20) & ~w & kHighs;
  }
  bool has_tab_or_newline = false;
  for (; i < input.size(); ++i) {
    all_bits |= static_cast<unsigned char>(input[i]);
    has_tab_or_newline = has_tab_or_newline || detail::is_ascii_tab_or_newline(input[i]);
  }
  if (controls != 0 && !has_tab_or_newline)
    for (char c : input)
      if (detail::is_ascii_tab_or_newline(c)) {
        has_tab_or_newline = true;
        break;
      }
  return {has_tab_or_newline, (all_bits & kHighs) != 0};
}

// Removes leading and trailing C0 control or space, and every ASCII tab or newline; invalid
// UTF-8 is read with replacement, as a browser decodes bytes before parsing.
std::string_view prepare_input(std::string_view input, std::string& storage) {
  while (!input.empty() && detail::is_c0_control_or_space(input.front())) input.remove_prefix(1);
  while (!input.empty() && detail::is_c0_control_or_space(input.back())) input.remove_suffix(1);
  const auto [has_tab_or_newline, has_non_ascii] = scan_input(input);
  if (has_tab_or_newline) {
    storage.reserve(input.size());
    for (char c : input)
      if (!detail::is_ascii_tab_or_newline(c)) storage += c;
    input = storage;
  }
  if (has_non_ascii && !detail::is_valid_utf8(input)) {
    storage = detail::utf8_with_replacement(input);
    input = storage;
  }
  return input;
}

class Parser {
 public:
  // The parser writes straight into `url`, which holds a URL record only when run() succeeds.
  Parser(std::string_view input, const Url* base, Url& url)
      : input_(input), base_(base), url_(url) {}

  bool run();

 private:
  int code_point_at(std::ptrdiff_t i) const {
    return i >= 0 && static_cast<std::size_t>(i) < input_.size()
               ? static_cast<unsigned char>(input_[static_cast<std::size_t>(i)])
               : kEof;
  }
  // The input after the current code point (https://url.spec.whatwg.org/#remaining).
  std::string_view remaining() const {
    const auto next = static_cast<std::size_t>(pointer_ + 1);
    return next <= input_.size() ? input_.substr(next) : std::string_view();
  }
  bool remaining_starts_with(char c) const {
    const auto r = remaining();
    return !r.empty() && r.front() == c;
  }
  bool is_special() const { return special_; }
  void set_scheme(std::string_view scheme) {
    url_.scheme = scheme;
    special_ = detail::is_special_scheme(url_.scheme);
  }
  // The end of the run that starts with the current code point, which the caller has already
  // told apart, and goes on with code points in none of the `stops` classes: the states below
  // consume such a run at once, which is what running them once per code point of it would do.
  std::size_t run_end(std::uint8_t stops) const {
    return detail::find_class(kStopClasses, stops, input_, static_cast<std::size_t>(pointer_) + 1);
  }
  std::uint8_t backslash_if_special() const { return special_ ? kStopBackslash : 0; }
  // Appends the run [pointer, end) percent-encoded to `out`; the pointer goes to the run's last
  // code point.
  void consume_run(std::string& out, std::size_t end, EncodeSet set) {
    const auto start = static_cast<std::size_t>(pointer_);
    detail::percent_encode_append(out, input_.substr(start, end - start), set);
    pointer_ = static_cast<std::ptrdiff_t>(end) - 1;
  }
  // c is one of the code points that end an authority, a host or a port.
  bool ends_authority(int c) const {
    return c == kEof || c == '/' || c == '?' || c == '#' || (is_special() && c == '\\');
  }

  bool scheme_start_state(int c);
  bool scheme_state(int c);
  bool no_scheme_state(int c);
  void relative_state(int c);
  void relative_slash_state(int c);
  bool authority_state(int c);
  void append_userinfo(std::string_view userinfo);
  bool host_state(int c);
  bool port_state(int c);
  void file_state(int c);
  void file_slash_state(int c);
  bool file_host_state(int c);
  void path_start_state(int c);
  void path_state(int c);
  void append_path_run();
  void opaque_path_state(int c);
  void query_state(int c);
  void fragment_state(int c);

  // The authority starts with the code point after the current one.
  void enter_authority_state() {
    state_ = State::authority;
    authority_start_ = static_cast<std::size_t>(pointer_ + 1);
  }
  void start_query() {
    url_.query.emplace();
    state_ = State::query;
  }
  void start_fragment() {
    url_.fragment.emplace();
    state_ = State::fragment;
  }
  void copy_authority_from_base() {
    url_.username = base_->username;
    url_.password = base_->password;
    url_.host = base_->host;
    url_.port = base_->port;
  }

  std::string_view input_;
  const Url* base_;
  Url& url_;
  State state_ = State::scheme_start;
  std::string buffer_;
  std::ptrdiff_t pointer_ = 0;
  bool at_sign_seen_ = false;
  bool inside_brackets_ = false;
  bool password_token_seen_ = false;
  bool host_has_colon_or_bracket_ = false;  // in the authority after its last "@"
  bool special_ = false;
  std::size_t authority_start_ = 0;
  std::size_t host_start_ = 0;
};

bool Parser::run() {
  for (;; ++pointer_) {
    const int c = code_point_at(pointer_);
    bool ok = true;
    switch (state_) {
      case State::scheme_start:
        ok = scheme_start_state(c);
        break;
      case State::scheme:
        ok = scheme_state(c);
        break;
      case State::no_scheme:
        ok = no_scheme_state(c);
        break;
      case State::special_relative_or_authority:
        // https://url.spec.whatwg.org/#special-relative-or-authority-state
        if (c == '/' && remaining_starts_with('/')) {
          state_ = State::special_authority_ignore_slashes;
          ++pointer_;
        } else {
          state_ = State::relative;
          --pointer_;
        }
        break;
      case State::path_or_authority:
        // https://url.spec.whatwg.org/#path-or-authority-state
        if (c == '/') {
          enter_authority_state();
        } else {
          state_ = State::path;
          --pointer_;
        }
        break;
      case State::relative:
        relative_state(c);
        break;
      case State::relative_slash:
        relative_slash_state(c);
        break;
      case State::special_authority_slashes:
        // https://url.spec.whatwg.org/#special-authority-slashes-state
        state_ = State::special_authority_ignore_slashes;
        if (c == '/' && remaining_starts_with('/')) {
          ++pointer_;
        } else {
          --pointer_;
        }
        break;
      case State::special_authority_ignore_slashes:
        // https://url.spec.whatwg.org/#special-authority-ignore-slashes-state
        if (c != '/' && c != '\\') {
          // The authority state takes this same code point (the Standard decreases the pointer
          // by one and goes round).
          --pointer_;
          enter_authority_state();
          ++pointer_;
          ok = authority_state(c);
        }
        break;
      case State::authority:
        ok = authority_state(c);
        break;
      case State::host:
        ok = host_state(c);
        break;
      case State::port:
        ok = port_state(c);
        break;
      case State::file:
        file_state(c);
        break;
      case State::file_slash:
        file_slash_state(c);
        break;
      case State::file_host:
        ok = file_host_state(c);
        break;
      case State::path_start:
        path_start_state(c);
        break;
      case State::path:
        path_state(c);
        break;
      case State::opaque_path:
        opaque_path_state(c);
        break;
      case State::query:
        query_state(c);
        break;
      case State::fragment:
        fragment_state(c);
        break;
    }
    if (!ok) return false;
    // The pointer past the last code point (not before the first): EOF has been handled.
    if (pointer_ >= static_cast<std::ptrdiff_t>(input_.size())) break;
  }
  return true;
}

// https://url.spec.whatwg.org/#scheme-start-state
bool Parser::scheme_start_state(int c) {
  // The Standard's buffer here is always the input from its start up to the pointer, lower-cased
  // when the scheme state takes it.
  if (c != kEof && detail::is_ascii_alpha(static_cast<char>(c))) {
    // The scheme state's run takes this code point along with those after it.
    state_ = State::scheme;
    return scheme_state(c);
  } else {
    state_ = State::no_scheme;
    --pointer_;
  }
  return true;
}

// https://url.spec.whatwg.org/#scheme-state
bool Parser::scheme_state(int c) {
  const char ch = static_cast<char>(c);
  if (c != kEof && is_scheme_code_point(ch)) {
    // The whole run of scheme code points at once; most addresses start with "https:" or
    // "http:", which need no scan.
    std::size_t end = static_cast<std::size_t>(pointer_);
    if (input_.starts_with("https:")) {
      end = 5;
    } else if (input_.starts_with("http:")) {
      end = 4;
    } else {
      while (end < input_.size() && kSchemeCodePoints[static_cast<unsigned char>(input_[end])])
        ++end;
    }
    // The code point after the run decides at once.
    pointer_ = static_cast<std::ptrdiff_t>(end);
    return scheme_state(code_point_at(pointer_));
  }
  if (c == ':') {
    const std::string_view scheme = input_.substr(0, static_cast<std::size_t>(pointer_));
    url_.scheme = scheme;
    if (scheme == "https" || scheme == "http") {
      special_ = true;  // most addresses: lower case already
    } else {
      for (char& ch : url_.scheme) ch = detail::ascii_lower(ch);
      special_ = detail::is_special_scheme(url_.scheme);
    }
    if (url_.scheme == "file") {
      state_ = State::file;
    } else if (is_special() && base_ != nullptr && base_->scheme == url_.scheme) {
      state_ = State::special_relative_or_authority;
    } else if (is_special()) {
      state_ = State::special_authority_slashes;
    } else if (remaining_starts_with('/')) {
      state_ = State::path_or_authority;
      ++pointer_;
    } else {
      url_.has_opaque_path = true;
      url_.path.assign(1, std::string());
      state_ = State::opaque_path;
    }
    return true;
  }
  // Not a scheme after all: start over from the first code point without one.
  state_ = State::no_scheme;
  pointer_ = -1;
  return true;
}

// https://url.spec.whatwg.org/#no-scheme-state
bool Parser::no_scheme_state(int c) {
  if (base_ == nullptr || (base_->has_opaque_path && c != '#')) return false;
  if (base_->has_opaque_path && c == '#') {
    set_scheme(base_->scheme);
    url_.path = base_->path;
    url_.has_opaque_path = true;
    url_.query = base_->query;
    start_fragment();
  } else if (base_->scheme != "file") {
    state_ = State::relative;
    --pointer_;
  } else {
    state_ = State::file;
    --pointer_;
  }
  return true;
}

// https://url.spec.whatwg.org/#relative-state
void Parser::relative_state(int c) {
  set_scheme(base_->scheme);
  if (c == '/' || (is_special() && c == '\\')) {
    state_ = State::relative_slash;
    return;
  }
  copy_authority_from_base();
  url_.path = base_->path;
  url_.query = base_->query;
  if (c == '?') {
    start_query();
  } else if (c == '#') {
    start_fragment();
  } else if (c != kEof) {
    url_.query.reset();
    shorten_path(url_);
    state_ = State::path;
    --pointer_;
  }
}

// https://url.spec.whatwg.org/#relative-slash-state
void Parser::relative_slash_state(int c) {
  if (is_special() && (c == '/' || c == '\\')) {
    state_ = State::special_authority_ignore_slashes;
  } else if (c == '/') {
    enter_authority_state();
  } else {
    copy_authority_from_base();
    state_ = State::path;
    --pointer_;
  }
}

// https://url.spec.whatwg.org/#authority-state
bool Parser::authority_state(int c) {
  // The Standard's buffer is always the input from authority_start_ up to the pointer.
  if (c == '@') {
    if (at_sign_seen_) (password_token_seen_ ? url_.password : url_.username) += "%40";
    at_sign_seen_ = true;
    append_userinfo(input_.substr(authority_start_, pointer_ - authority_start_));
    authority_start_ = static_cast<std::size_t>(pointer_) + 1;
    host_has_colon_or_bracket_ = false;
  } else if (ends_authority(c)) {
    if (at_sign_seen_ && static_cast<std::size_t>(pointer_) == authority_start_)
      return false;  // host-missing
    host_start_ = authority_start_;
    state_ = State::host;
    if (host_has_colon_or_bracket_) {
      pointer_ = static_cast<std::ptrdiff_t>(authority_start_) - 1;
    } else {
      // Without ":", "[" or "]" after the last "@", the host state's first run would end
      // right here: it takes this code point at once.
      return host_state(c);
    }
  } else if (c == ':' || c == '[' || c == ']') {
    host_has_colon_or_bracket_ = true;
  } else {
    const auto stops = kStopAt | kStopColon | kStopBracket | kStopAuthority | backslash_if_special();
    pointer_ = static_cast<std::ptrdiff_t>(run_end(static_cast<std::uint8_t>(stops))) - 1;
  }
  return true;
}

// The userinfo part of the authority state: up to the first ":" of all the userinfo the
// username, after it the password.
void Parser::append_userinfo(std::string_view userinfo) {
  if (!password_token_seen_) {
    const std::size_t colon = userinfo.find(':');
    detail::percent_encode_append(url_.username, userinfo.substr(0, colon), EncodeSet::userinfo);
    if (colon == std::string_view::npos) return;
    password_token_seen_ = true;
    userinfo.remove_prefix(colon + 1);
  }
  detail::percent_encode_append(url_.password, userinfo, EncodeSet::userinfo);
}

// https://url.spec.whatwg.org/#host-state
bool Parser::host_state(int c) {
  // The Standard's buffer is always the input from host_start_ up to the pointer.
  const std::string_view buffer = input_.substr(host_start_, pointer_ - host_start_);
  if (c == ':' && !inside_brackets_) {
    if (buffer.empty()) return false;  // host-missing
    auto host = detail::parse_host(buffer, !special_);
    if (!host) return false;
    url_.host = std::move(host);
    state_ = State::port;
  } else if (ends_authority(c)) {
    if (special_ && buffer.empty()) return false;  // host-missing
    auto host = detail::parse_host(buffer, !special_);
    if (!host) return false;
    url_.host = std::move(host);
    // The path start state takes this same code point (the Standard decreases the pointer by
    // one and goes round).
    state_ = State::path_start;
    path_start_state(c);
  } else if (c == '[' || c == ']') {
    inside_brackets_ = c == '[';
  } else {
    const auto stops = kStopColon | kStopBracket | kStopAuthority | backslash_if_special();
    pointer_ = static_cast<std::ptrdiff_t>(run_end(static_cast<std::uint8_t>(stops))) - 1;
  }
  return true;
}

// https://url.spec.whatwg.org/#port-state
bool Parser::port_state(int c) {
  if (c != kEof && detail::is_ascii_digit(static_cast<char>(c))) {
    buffer_ += static_cast<char>(c);
    return true;
  }
  if (!ends_authority(c)) return false;  // port-invalid
  if (!buffer_.empty()) {
    std::uint32_t port = 0;
    for (char digit : buffer_) {
      port = port * 10 + static_cast<std::uint32_t>(digit - '0');
      if (port > 65535) return false;  // port-out-of-range
    }
    if (detail::default_port(url_.scheme) == static_cast<int>(port)) {
      url_.port.reset();
    } else {
      url_.port = static_cast<std::uint16_t>(port);
    }
    buffer_.clear();
  }
  state_ = State::path_start;
  --pointer_;
  return true;
}

// https://url.spec.whatwg.org/#file-state
void Parser::file_state(int c) {
  set_scheme("file");
  url_.host.emplace();
  if (c == '/' || c == '\\') {
    state_ = State::file_slash;
    return;
  }
  if (base_ != nullptr && base_->scheme == "file") {
    url_.host = base_->host;
    url_.path = base_->path;
    url_.query = base_->query;
    if (c == '?') {
      start_query();
      return;
    }
    if (c == '#') {
      start_fragment();
      return;
    }
    if (c != kEof) {
      url_.query.reset();
      if (!starts_with_windows_drive_letter(input_.substr(static_cast<std::size_t>(pointer_)))) {
        shorten_path(url_);
      } else {
        url_.path.clear();
      }
      state_ = State::path;
      --pointer_;
    }
    return;
  }
  state_ = State::path;
  --pointer_;
}

// https://url.spec.whatwg.org/#file-slash-state
void Parser::file_slash_state(int c) {
  if (c == '/' || c == '\\') {
    state_ = State::file_host;
    return;
  }
  if (base_ != nullptr && base_->scheme == "file") {
    url_.host = base_->host;
    const std::string_view rest =
        c == kEof ? std::string_view() : input_.substr(static_cast<std::size_t>(pointer_));
    if (!starts_with_windows_drive_letter(rest) && !base_->path.empty() &&
        is_normalized_windows_drive_letter(base_->path[0]))
      url_.path.push_back(base_->path[0]);
  }
  state_ = State::path;
  --pointer_;
}

// https://url.spec.whatwg.org/#file-host-state
bool Parser::file_host_state(int c) {
  if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
    --pointer_;
    if (is_windows_drive_letter(buffer_)) {
      // The buffer is kept: the path state takes it as the first segment.
      state_ = State::path;
    } else if (buffer_.empty()) {
      url_.host.emplace();
      state_ = State::path_start;
    } else {
      auto host = detail::parse_host(buffer_, false);
      if (!host) return false;
      if (*host == "localhost") host->clear();
      url_.host = std::move(host);
      buffer_.clear();
      state_ = State::path_start;
    }
  } else {
    buffer_ += static_cast<char>(c);
  }
  return true;
}

// https://url.spec.whatwg.org/#path-start-state
void Parser::path_start_state(int c) {
  if (is_special()) {
    state_ = State::path;
    if (c != '/' && c != '\\') --pointer_;
  } else if (c == '?') {
    start_query();
  } else if (c == '#') {
    start_fragment();
  } else if (c != kEof) {
    state_ = State::path;
    if (c != '/') --pointer_;
  }
}

// https://url.spec.whatwg.org/#path-state
void Parser::path_state(int c) {
  const bool slash = c == '/' || (is_special() && c == '\\');
  if (c == kEof || slash || c == '?' || c == '#') {
    if (is_double_dot_segment(buffer_)) {
      shorten_path(url_);
      if (!slash) url_.path.emplace_back();
    } else if (const bool single_dot = is_single_dot_segment(buffer_); single_dot && !slash) {
      url_.path.emplace_back();
    } else if (!single_dot) {
      if (url_.scheme == "file" && url_.path.empty() && is_windows_drive_letter(buffer_))
        buffer_[1] = ':';
      if (url_.path.capacity() == 0) url_.path.reserve(4);  // one allocation for most paths
      url_.path.push_back(std::move(buffer_));
    }
    buffer_.clear();
    if (c == '?') start_query();
    if (c == '#') start_fragment();
  } else {
    append_path_run();
    // The code point after the run ends the segment: this state takes it at once rather than
    // going round.
    ++pointer_;
    path_state(code_point_at(pointer_));
  }
}

// The run of the path state's code points from the pointer up to the end of the segment, each
// percent-encoded with the path percent-encode set, in one pass; the pointer goes to the run's
// last code point.
void Parser::append_path_run() {
  const std::uint8_t ends = special_ ? kSpecialSegmentEnd : kSegmentEnd;
  std::size_t i = static_cast<std::size_t>(pointer_);
  while (true) {
    const std::size_t stop = detail::find_class(kPathClasses, ends | kPathEncode, input_, i);
    buffer_.append(input_.data() + i, stop - i);
    if (stop == input_.size() || (kPathClasses[static_cast<unsigned char>(input_[stop])] & ends)) {
      pointer_ = static_cast<std::ptrdiff_t>(stop) - 1;
      return;
    }
    detail::append_percent_encoded(buffer_, static_cast<unsigned char>(input_[stop]));
    i = stop + 1;
  }
}

// https://url.spec.whatwg.org/#cannot-be-a-base-url-path-state
void Parser::opaque_path_state(int c) {
  if (c == '?') {
    start_query();
  } else if (c == '#') {
    start_fragment();
  } else if (c == ' ') {
    // A space right before the query or fragment is encoded so it cannot be lost at the end
    // of the path.
    if (remaining_starts_with('?') || remaining_starts_with('#')) {
      url_.path[0] += "%20";
    } else {
      url_.path[0] += ' ';
    }
  } else if (c != kEof) {
    consume_run(url_.path[0], run_end(kStopQuery | kStopFragment | kStopSpace),
                EncodeSet::c0_control);
  }
}

// https://url.spec.whatwg.org/#query-state (the encoding is always UTF-8 here)
void Parser::query_state(int c) {
  if (c == '#') {
    start_fragment();
  } else if (c != kEof) {
    const std::size_t hash = input_.find('#', static_cast<std::size_t>(pointer_));
    const std::size_t end = hash == std::string_view::npos ? input_.size() : hash;
    // One allocation for a query without code points to encode.
    url_.query->reserve(end - static_cast<std::size_t>(pointer_));
    consume_run(*url_.query, end, special_ ? EncodeSet::special_query : EncodeSet::query);
  }
}

// https://url.spec.whatwg.org/#fragment-state
void Parser::fragment_state(int c) {
  if (c != kEof) {
    url_.fragment->reserve(input_.size() - static_cast<std::size_t>(pointer_));
    consume_run(*url_.fragment, input_.size(), EncodeSet::fragment);
  }
}

}  // namespace

std::optional<Url> parse(std::string_view input, const Url* base) {
  std::string storage;
  const std::string_view prepared = prepare_input(input, storage);
  std::optional<Url> url(std::in_place);
  if (!Parser(prepared, base, *url).run()) url.reset();
  return url;
}

}  // namespace url
