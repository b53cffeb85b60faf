/*
 * Reads /proc to find a process with its descendants and to add up their memory and CPU.
 * process_tree scans the numeric entries once into a list of ProcessStat values, and the other
 * tree functions work from such a list. tree_cpu sums ticks already in the list, while tree_memory
 * goes back to /proc for every pid in it, so a process may be gone by then. No state is kept
 * between calls.
 */
#include "process_tree.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <deque>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string_view>
#include <unordered_set>

namespace bench {
namespace {

// Copies the stream to its end instead of asking for a size first, because files under /proc
// report a size of 0.
std::expected<std::string, std::string> read_whole_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  if (!in) return std::unexpected("cannot open " + path.string());
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::unexpected("cannot read " + path.string());
  return text.str();
}

// The fields are views into `text`, so its owner must outlive them. A run of blanks counts as one
// separator: "Pss:   12 kB" gives "Pss:", "12" and "kB".
std::vector<std::string_view> split_on_blanks(std::string_view text) {
  std::vector<std::string_view> fields;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t begin = text.find_first_not_of(" \n", at);
    if (begin == std::string_view::npos) break;
    // The search gives npos when the last field runs to the end of the text; min turns that into
    // the text's size.
    const std::size_t end = std::min(text.find_first_of(" \n", begin), text.size());
    fields.push_back(text.substr(begin, end - begin));
    at = end;
  }
  return fields;
}

// Accepts only a text that is a number from start to end: "12" parses, while "", "12a" and a value
// too large for Number give nothing.
template <typename Number>
std::optional<Number> parse_number(std::string_view text) {
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Processes are the entries of /proc whose names are all digits; names such as "self" or "meminfo"
// fail to parse and give nothing.
std::optional<pid_t> pid_of_entry(const std::filesystem::directory_entry& entry) {
  return parse_number<pid_t>(entry.path().filename().native());
}

// Half open: `end` is the first address after the mapping.
struct AddressRange {
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
};

// The mappings of a process that hold resident pages, from /proc/<pid>/smaps.
// Engines reserve address space by the gigabyte; skipping what holds nothing
// keeps the pagemap reads small.
std::vector<AddressRange> resident_ranges(pid_t pid) {
  // Stays empty if smaps cannot be opened, since the loop below then reads no line.
  std::vector<AddressRange> ranges;
  std::ifstream smaps(std::filesystem::path("/proc") / std::to_string(pid) / "smaps");
  std::optional<AddressRange> current;
  for (std::string line; std::getline(smaps, line);) {
    const auto fields = split_on_blanks(line);
    if (fields.empty()) continue;
    // A mapping starts with a line such as "7f10a000-7f10c000 r-xp ..."; the lines about it start
    // with a key that ends in a colon.
    if (const std::size_t dash = fields[0].find('-'); dash != std::string_view::npos && !fields[0].ends_with(':')) {
      std::uint64_t begin = 0;
      std::uint64_t end = 0;
      const std::string_view range = fields[0];
      const auto first = std::from_chars(range.data(), range.data() + dash, begin, 16);
      const auto second = std::from_chars(range.data() + dash + 1, range.data() + range.size(), end, 16);
      // Without the reset, a header that does not parse would leave the Rss line after it credited
      // to the mapping before.
      current.reset();
      if (first.ec == std::errc{} && second.ec == std::errc{}) current = AddressRange{begin, end};
    } else if (fields[0] == "Rss:" && fields.size() >= 2 && current && fields[1] != "0") {
      ranges.push_back(*current);
    }
  }
  return ranges;
}

// Adds the frame numbers of the resident pages in `ranges` (see the kernel's
// Documentation/admin-guide/mm/pagemap.rst: bit 63 present, bits 0-54 the
// frame number, reported as 0 to a reader without CAP_SYS_ADMIN).
bool collect_page_frames(pid_t pid, const std::vector<AddressRange>& ranges, std::unordered_set<std::uint64_t>& frames) {
  constexpr std::uint64_t kPresent = 1ULL << 63;
  constexpr std::uint64_t kFrameMask = (1ULL << 55) - 1;
  // Entries per read: 32 KiB of buffer, which covers 16 MiB of address space where pages are 4
  // KiB.
  constexpr std::size_t kChunk = 4096;
  const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  const std::string path = "/proc/" + std::to_string(pid) + "/pagemap";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::vector<std::uint64_t> entries(kChunk);
  bool frames_hidden = false;
  for (const auto& range : ranges) {
    for (std::uint64_t address = range.begin; address < range.end;) {
      const std::size_t count = std::min<std::uint64_t>(kChunk, (range.end - address) / page);
      if (count == 0) break;
      // The file holds one 64-bit entry per virtual page, in address order. With 4096-byte pages,
      // address 0x5000 is page 5, whose entry starts at byte 40.
      const ssize_t got = ::pread(fd, entries.data(), count * sizeof(std::uint64_t),
                                  static_cast<off_t>(address / page * sizeof(std::uint64_t)));
      // Gives up on this range only; frames gathered so far stay and the next range is still
      // tried.
      if (got <= 0) break;
      const std::size_t read = static_cast<std::size_t>(got) / sizeof(std::uint64_t);
      for (std::size_t i = 0; i < read; ++i) {
        if ((entries[i] & kPresent) == 0) continue;
        const std::uint64_t frame = entries[i] & kFrameMask;
        if (frame == 0) frames_hidden = true;
        // The caller passes the same set for every process, so a page mapped by several of them is
        // stored once.
        frames.insert(frame);
      }
      // After a short read this moves on only by the entries that came, and the next pass asks for
      // the rest.
      address += read * page;
    }
  }
  ::close(fd);
  // Hidden frames all read as 0 and would collapse into one set entry, so a single one makes the
  // count unusable.
  return !frames_hidden;
}

// One process that cannot be read drops the figure for the whole tree, as a count without its
// pages could be too low. 2560 frames of 4096 bytes give 10240 KiB.
std::optional<std::uint64_t> distinct_resident_kib(const std::vector<ProcessStat>& tree) {
  std::unordered_set<std::uint64_t> frames;
  for (const auto& process : tree) {
    if (!collect_page_frames(process.pid, resident_ranges(process.pid), frames)) return std::nullopt;
  }
  return frames.size() * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)) / 1024;
}

}  // namespace

// The name sits in parentheses and may itself hold blanks and parentheses, so
// the fields are counted from the last ')'. Field numbers as in proc(5).
std::expected<ProcessStat, std::string> read_process_stat(pid_t pid) {
  auto text = read_whole_file(std::filesystem::path("/proc") / std::to_string(pid) / "stat");
  if (!text) return std::unexpected(text.error());
  const std::size_t open = text->find('(');
  const std::size_t close = text->rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) {
    return std::unexpected("malformed stat of " + std::to_string(pid));
  }
  const auto fields = split_on_blanks(std::string_view(*text).substr(close + 1));
  // fields[0] is field 3 (state).
  const auto field = [&fields](std::size_t number) -> std::string_view {
    // Field 4 is fields[1]. A field past the end becomes an empty view, which parse_number
    // refuses, so a line cut short ends as malformed below.
    return number - 3 < fields.size() ? fields[number - 3] : std::string_view{};
  };
  const auto parent = parse_number<pid_t>(field(4));
  const auto utime = parse_number<std::uint64_t>(field(14));
  const auto stime = parse_number<std::uint64_t>(field(15));
  const auto cutime = parse_number<std::uint64_t>(field(16));
  const auto cstime = parse_number<std::uint64_t>(field(17));
  const auto start = parse_number<std::uint64_t>(field(22));
  if (!parent || !utime || !stime || !cutime || !cstime || !start) {
    return std::unexpected("malformed stat of " + std::to_string(pid));
  }
  return ProcessStat{
      .pid = pid,
      .parent = *parent,
      .name = text->substr(open + 1, close - open - 1),
      .start_ticks = *start,
      .own_cpu_ticks = *utime + *stime,
      .reaped_children_cpu_ticks = *cutime + *cstime,
  };
}

// Groups all processes by parent first, then walks down from the root breadth first, so a parent
// comes before its children. A descendant whose parent has exited has been given another parent by
// the kernel, and is found only if that one is in the tree too.
std::vector<ProcessStat> process_tree(pid_t root) {
  std::multimap<pid_t, ProcessStat> by_parent;
  std::optional<ProcessStat> root_stat;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const auto pid = pid_of_entry(entry);
    if (!pid) continue;
    auto stat = read_process_stat(*pid);
    if (!stat) continue;  // ended meanwhile
    // Must copy before the next line moves the name out of *stat.
    if (*pid == root) root_stat = *stat;
    by_parent.emplace(stat->parent, std::move(*stat));
  }
  if (!root_stat) return {};

  std::vector<ProcessStat> tree{*root_stat};
  std::deque<pid_t> to_visit{root};
  while (!to_visit.empty()) {
    const pid_t parent = to_visit.front();
    to_visit.pop_front();
    const auto [first, last] = by_parent.equal_range(parent);
    for (auto child = first; child != last; ++child) {
      tree.push_back(child->second);
      to_visit.push_back(child->second.pid);
    }
  }
  return tree;
}

// The key is compared whole, so a line such as "Pss_Anon:" is not mistaken for the total.
std::expected<std::uint64_t, std::string> pss_kib(pid_t pid) {
  auto text = read_whole_file(std::filesystem::path("/proc") / std::to_string(pid) / "smaps_rollup");
  if (!text) return std::unexpected(text.error());
  std::istringstream lines(*text);
  for (std::string line; std::getline(lines, line);) {
    const auto fields = split_on_blanks(line);
    if (fields.size() >= 2 && fields[0] == "Pss:") {
      if (auto kib = parse_number<std::uint64_t>(fields[1])) return *kib;
    }
  }
  return std::unexpected("no Pss line for " + std::to_string(pid));
}

// A process whose PSS cannot be read is only counted in `unreadable`; the sums and the maps by
// name leave it out. Processes that share a name are added up under it.
TreeMemory tree_memory(const std::vector<ProcessStat>& tree) {
  TreeMemory memory;
  for (const auto& process : tree) {
    auto kib = pss_kib(process.pid);
    if (!kib) {
      ++memory.unreadable;
      continue;
    }
    memory.pss_kib += *kib;
    memory.pss_kib_by_name[process.name] += *kib;
    ++memory.count_by_name[process.name];
  }
  memory.distinct_resident_kib = distinct_resident_kib(tree);
  return memory;
}

// Reads nothing from /proc itself: the ticks are as old as the list, so a second sample needs a
// new process_tree call.
TreeCpu tree_cpu(const std::vector<ProcessStat>& tree) {
  TreeCpu cpu;
  for (const auto& process : tree) {
    cpu.ticks += process.own_cpu_ticks + process.reaped_children_cpu_ticks;
    ++cpu.processes;
  }
  return cpu;
}

// The unit of the tick fields in /proc/<pid>/stat; at 100 per second, 250 ticks are 2.5 seconds.
long ticks_per_second() { return ::sysconf(_SC_CLK_TCK); }

}  // namespace bench
