/*
 * Scans all the arguments first and answers second, so an unknown option anywhere wins over a help
 * or version request. A returned status means the program's work is done; none lets the start go
 * on.
 */
#include "config/command_line.h"

#include <string_view>

#include "context/context_rows.h"

namespace shell {
namespace {

constexpr int kUsageError = 2;

constexpr std::string_view kUsage =
    "Usage: brannowick-desktop [--hidden]\n"
    "\n"
    "The Brannowick desktop app: the service in tab windows, the agenda in the tray.\n"
    "\n"
    "  --hidden     start in the tray without opening a window\n"
    "  --help       show this help and exit\n"
    "  --version    show the version and exit\n"
    "\n"
    "Settings, read from the environment at start-up (an empty value counts as unset):\n"
    "  BRANNOWICK_DESKTOP_URL          the service origin (default: the production https origin)\n"
    "  BRANNOWICK_DESKTOP_SESSION      a session token sent in place of the pages' session cookie\n"
    "  BRANNOWICK_DESKTOP_UPDATE_FEED  the update feed address (https only)\n"
    "  BRANNOWICK_DESKTOP_USER_DATA    the folder for the shell's files and the pages' website data\n"
    "                                  (default: $XDG_CONFIG_HOME/<identifier> or ~/.config/<identifier>)\n"
    "  BRANNOWICK_DESKTOP_AGENDA_DUMP  exactly 1: print the agenda once as JSON and exit, no display\n"
    "  BRANNOWICK_BRIDGE_CONFIG        the Bridge's configuration file\n";

// A flag as typed, made safe for a terminal: control bytes shown as '?', and cut short.
std::string printable(std::string_view arg) {
  constexpr std::size_t kLimit = 80;
  std::string shown;
  // The cast keeps bytes from 0x80 up, as in UTF-8 text, from comparing as negative where `char`
  // is signed and turning into '?'. The limit counts bytes: a 100-byte flag shows its first 80 and
  // "...".
  for (char c : arg.substr(0, kLimit)) shown += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? '?' : c;
  if (arg.size() > kLimit) shown += "...";
  return shown;
}

}  // namespace

std::optional<int> answer_command_line(std::span<const std::string> args, std::FILE* out, std::FILE* err) {
  // `subspan(1)` below needs at least one element.
  if (args.empty()) return std::nullopt;
  bool help = false;
  bool version = false;
  // `--help --bogus` therefore gives status 2 and no usage text. Words without a leading dash pass
  // unnoticed, and `--hidden` is only let through here: `read_shell_config` acts on it.
  for (std::string_view arg : args.subspan(1)) {
    if (arg == "--help") {
      help = true;
    } else if (arg == "--version") {
      version = true;
    } else if (arg.starts_with('-') && arg != "--hidden") {
      std::fprintf(err, "brannowick-desktop: unknown option '%s' (see --help)\n", printable(arg).c_str());
      return kUsageError;
    }
  }
  // With both flags given, help wins whatever their order.
  if (help) {
    std::fwrite(kUsage.data(), 1, kUsage.size(), out);
  } else if (version) {
    const ConfigRows& rows = built_in_config_rows();
    // Explicit lengths keep the output from depending on a terminating NUL.
    std::fprintf(out, "%.*s %.*s\n", static_cast<int>(rows.package_name.size()), rows.package_name.data(),
                 static_cast<int>(rows.version.size()), rows.version.data());
  } else {
    return std::nullopt;
  }
  std::fflush(out);
  return 0;
}

}  // namespace shell
