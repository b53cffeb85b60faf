// What /proc tells about a program and every process it started: which they
// are, how much memory they hold between them, how much CPU they have used.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace bench {

struct ProcessStat {
  pid_t pid = 0;
  pid_t parent = 0;
  std::string name;  // the kernel's short command name
  std::uint64_t start_ticks = 0;  // since boot; tells a reused pid apart
  std::uint64_t own_cpu_ticks = 0;  // utime + stime
  std::uint64_t reaped_children_cpu_ticks = 0;  // cutime + cstime
};

// /proc/<pid>/stat, or nothing once the process is gone.
std::expected<ProcessStat, std::string> read_process_stat(pid_t pid);

// The process `root` and all its descendants, root first. Empty once root is gone.
std::vector<ProcessStat> process_tree(pid_t root);

// Proportional set size of one process from /proc/<pid>/smaps_rollup, in KiB.
std::expected<std::uint64_t, std::string> pss_kib(pid_t pid);

struct TreeMemory {
  std::uint64_t pss_kib = 0;
  // Resident physical pages of the tree, each counted once however many of its
  // processes map it. Unlike PSS this does not shrink when programs outside
  // the tree map the same library pages; nothing without the right to read
  // page frame numbers from /proc/<pid>/pagemap.
  std::optional<std::uint64_t> distinct_resident_kib;
  std::map<std::string, std::uint64_t> pss_kib_by_name;  // who holds what, for the report
  std::map<std::string, int> count_by_name;
  int unreadable = 0;  // processes that ended while being read
};

TreeMemory tree_memory(const std::vector<ProcessStat>& tree);

// CPU time a tree has used, children it has already reaped included. The
// difference of two of these over the same tree is the CPU spent in between:
// a child that ends and is reaped moves its whole time into its parent's
// reaped-children count, which cancels the share it had in the first sample.
struct TreeCpu {
  std::uint64_t ticks = 0;
  int processes = 0;
};

TreeCpu tree_cpu(const std::vector<ProcessStat>& tree);

long ticks_per_second();

}  // namespace bench
