/*
 * Cuts output and log text down to what can be shown, and compares image names. tail_lines splits
 * at line feeds and measures each piece with trimmed_length; log_notice asks it for one line and
 * then strips the time stamp. No state is kept between calls.
 */
#include "bridge/bridge_text.h"

#include <vector>

#include "agenda/text.h"

namespace bridge {
namespace {

// The length of `line` without its trailing Unicode white space.
std::size_t trimmed_length(std::string_view line) {
  // Walk forward, remembering where the last character that is not white space ends.
  std::size_t end = 0;
  std::size_t i = 0;
  while (i < line.size()) {
    auto lead = static_cast<unsigned char>(line[i]);
    std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    // A character cut off at the end of the line is clamped to the bytes left, so `i` never passes
    // the end.
    length = std::min(length, line.size() - i);
    std::size_t white = agenda::leading_white_space_length(line.substr(i, length));
    i += length;
    // For "ok \r" this stays at 2, so the space and carriage return both go.
    if (white == 0) end = i;
  }
  return end;
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string tail_lines(std::string_view text, std::size_t count) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto feed = text.find('\n');
    std::string_view line = text.substr(0, feed);
    text = feed == std::string_view::npos ? std::string_view{} : text.substr(feed + 1);
    line = line.substr(0, trimmed_length(line));
    if (!line.empty()) lines.push_back(line);
  }
  std::size_t first = lines.size() > count ? lines.size() - count : 0;
  std::string joined;
  for (std::size_t i = first; i < lines.size(); ++i) {
    if (i > first) joined += '\n';
    joined += lines[i];
  }
  return joined;
}

std::string log_notice(std::string_view log_tail) {
  std::string line = tail_lines(log_tail, 1);
  if (line.starts_with('[')) {
    // The line is already trimmed, so one holding just "[12:00]" has no "] " and is shown as it
    // stands.
    if (auto close = line.find("] "); close != std::string::npos) line.erase(0, close + 2);
  }
  if (line.empty()) return "The Bridge stopped";
  return line;
}

bool image_name_matches(std::string_view name, std::string_view expected) {
  if (auto slash = name.find_last_of("/\\"); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  if (name.size() != expected.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (ascii_lower(name[i]) != ascii_lower(expected[i])) return false;
  }
  return true;
}

}  // namespace bridge
