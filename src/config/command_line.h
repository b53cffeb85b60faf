// The command line's own answers, given before anything else starts: no display, no folders,
// no network.
#pragma once

#include <cstdio>
#include <optional>
#include <span>
#include <string>

namespace shell {

// `--help` writes the usage and `--version` the version on `out`, and give exit status 0; a flag
// the program does not know gives one line on `err` and status 2. None: start the shell. The
// first argument is the program's path.
std::optional<int> answer_command_line(std::span<const std::string> args, std::FILE* out, std::FILE* err);

}  // namespace shell
