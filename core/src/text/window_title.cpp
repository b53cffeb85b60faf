#include "text/window_title.h"

#include <optional>

#include "text/white_space.h"

namespace text {
namespace {

// The next code point of `bytes` from `at`, or nothing for a malformed sequence (which then
// counts one byte).
std::optional<char32_t> decode(std::string_view bytes, std::size_t& at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = byte(at);
  std::size_t length = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 0;
  if (length == 0 || at + length > bytes.size()) {
    ++at;
    return std::nullopt;
  }
  char32_t cp = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) {
      ++at;
      return std::nullopt;
    }
    cp = (cp << 6) | (byte(at + i) & 0x3F);
  }
  static constexpr char32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kShortest[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++at;
    return std::nullopt;
  }
  at += length;
  return cp;
}

void encode(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The explicit directional formatting characters of Unicode's bidirectional algorithm
// (UAX #9, section 2): embeddings, overrides, isolates and the implicit marks.
bool is_bidi_control(char32_t cp) {
  return cp == 0x061C || cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) ||
         (cp >= 0x2066 && cp <= 0x2069);
}

bool is_line_break(char32_t cp) {
  return cp == '\t' || cp == '\n' || cp == '\v' || cp == '\f' || cp == '\r' || cp == 0x85 || cp == 0x2028 ||
         cp == 0x2029;
}

bool is_control(char32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

}  // namespace

std::string window_title(std::string_view title) {
  std::string clean;
  // Reading stops well past what is kept, so a title of megabytes costs no more than a short one.
  constexpr std::size_t kMostBytesRead = kLongestWindowTitle * 8;
  std::size_t at = 0;
  while (at < title.size() && at < kMostBytesRead) {
    auto cp = decode(title, at);
    if (!cp) {
      encode(0xFFFD, clean);
    } else if (is_line_break(*cp)) {
      if (!clean.empty() && clean.back() != ' ') clean += ' ';
    } else if (!is_control(*cp) && !is_bidi_control(*cp)) {
      encode(*cp, clean);
    }
  }
  const bool cut_while_reading = at < title.size();
  std::string_view trimmed = trim_unicode_white_space(clean);
  std::string bounded;
  std::size_t count = 0;
  std::size_t i = 0;
  while (i < trimmed.size() && count < kLongestWindowTitle) {
    std::size_t start = i;
    decode(trimmed, i);  // valid by now
    bounded.append(trimmed.substr(start, i - start));
    ++count;
  }
  if (i < trimmed.size() || cut_while_reading) {
    if (count == kLongestWindowTitle) {
      // Room for the ellipsis within the bound: the last code point goes.
      std::size_t end = bounded.size() - 1;
      while (end > 0 && (static_cast<unsigned char>(bounded[end]) & 0xC0) == 0x80) --end;
      bounded.resize(end);
    }
    bounded = std::string(trim_unicode_white_space(bounded)) + "\u2026";
  }
  return bounded;
}

}  // namespace text
