/*
 * Turns starting at login on and off by writing, reading and deleting one desktop entry in the
 * user's autostart folder. The enable, disable and is_enabled calls each work out the entry's path
 * afresh and the file on disk holds the state, so they can come in any order. The Exec line is
 * built in two layers: each argument is quoted for the command line, then the joined line is
 * escaped as a string value. Errors travel up as text in std::expected.
 */
#include "fw/autostart.h"

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include <glib.h>
#include <glib/gstdio.h>

#include "fw/file.h"

namespace fw {
namespace {

// Far above any entry a desktop writes; the one written here is a few hundred bytes.
constexpr std::size_t kEntryLimit = 64 * 1024;

// https://specifications.freedesktop.org/desktop-entry-spec/latest/exec-variables.html
constexpr std::string_view kReservedInExec = " \t\n\"'\\><~|&;$*?#()`";

bool has_bad_control_character(std::string_view text) {
  // The bytes are read as unsigned: as negative chars, the bytes of non-ASCII UTF-8 would count as
  // below 0x20. Tab, newline and carriage return pass because escape_string_value can write them.
  for (unsigned char c : text) {
    if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7f) return true;
  }
  return false;
}

// Escapes of a string value in a desktop entry; they are undone before the Exec quoting is read.
std::string escape_string_value(std::string_view value) {
  std::string out;
  for (char c : value) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

// A percent sign begins a field code in Exec, so a literal one is doubled: 100% becomes 100%% and,
// holding no reserved character, stays unquoted. An argument with a space, such as my file,
// becomes "my file".
std::string quote_exec_argument(std::string_view argument) {
  std::string doubled;
  for (char c : argument) {
    doubled += c;
    if (c == '%') doubled += '%';
  }
  // An empty argument must be quoted, or it would vanish between the separating spaces.
  if (!doubled.empty() && doubled.find_first_of(kReservedInExec) == std::string::npos) return doubled;
  std::string quoted = "\"";
  for (char c : doubled) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

std::expected<std::filesystem::path, std::string> config_home() {
  // The variable counts only when set to an absolute path in valid UTF-8.
  const char* configured = std::getenv("XDG_CONFIG_HOME");
  if (configured && *configured && g_utf8_validate(configured, -1, nullptr) && configured[0] == '/') {
    return std::filesystem::path(configured);
  }
  const char* home = g_get_home_dir();
  if (!home || !*home) return std::unexpected("no home folder");
  return std::filesystem::path(home) / ".config";
}

std::expected<std::string, std::string> running_executable() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::unexpected("cannot tell the program's path: " + error.message());
  return path.string();
}

// The identifier becomes a file name, so a slash or a leading dot is refused to keep the entry
// directly inside the autostart folder. Tab, newline and carriage return need their own test,
// since has_bad_control_character lets them through.
bool valid_identifier(std::string_view identifier) {
  return !identifier.empty() && identifier.front() != '.' && identifier.find('/') == std::string_view::npos &&
         !has_bad_control_character(identifier) && identifier.find_first_of("\t\n\r") == std::string_view::npos &&
         g_utf8_validate(identifier.data(), static_cast<gssize>(identifier.size()), nullptr);
}

}  // namespace

std::expected<std::string, std::string> desktop_exec_value(const std::vector<std::string>& arguments) {
  if (arguments.empty()) return std::unexpected("no program to run");
  std::string line;
  for (const auto& argument : arguments) {
    if (has_bad_control_character(argument) || !g_utf8_validate(argument.data(), static_cast<gssize>(argument.size()), nullptr)) {
      return std::unexpected("the argument \"" + argument + "\" cannot be written in a desktop entry");
    }
    if (!line.empty()) line += ' ';
    line += quote_exec_argument(argument);
  }
  // Escaping comes last because a reader undoes it first. The argument a\b is quoted as "a\\b" and
  // written as "a\\\\b", so each literal backslash ends up as four.
  return escape_string_value(line);
}

Autostart::Autostart(std::string identifier, std::string name, std::vector<std::string> arguments)
    : identifier_(std::move(identifier)), name_(std::move(name)), arguments_(std::move(arguments)) {}

std::expected<std::filesystem::path, std::string> Autostart::entry_path() const {
  if (!valid_identifier(identifier_)) return std::unexpected("invalid application identifier \"" + identifier_ + "\"");
  auto base = config_home();
  if (!base) return std::unexpected(base.error());
  return *base / "autostart" / (identifier_ + ".desktop");
}

std::expected<std::string, std::string> Autostart::entry_text(const std::string& executable) const {
  std::vector<std::string> command{executable};
  command.insert(command.end(), arguments_.begin(), arguments_.end());
  auto exec = desktop_exec_value(command);
  if (!exec) return std::unexpected(exec.error());
  if (has_bad_control_character(name_) || !g_utf8_validate(name_.data(), static_cast<gssize>(name_.size()), nullptr)) {
    return std::unexpected("the name \"" + name_ + "\" cannot be written in a desktop entry");
  }
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Version=1.4\n"
         "Name=" + escape_string_value(name_) + "\n"
         "Exec=" + *exec + "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

std::expected<bool, std::string> Autostart::is_enabled() const {
  auto path = entry_path();
  if (!path) return std::unexpected(path.error());
  // Only a regular file of a sensible size counts as an entry; a FIFO placed there must not
  // hang the caller, nor a link to an endless device eat its memory.
  auto text = read_small_file(*path, kEntryLimit);
  if (!text) {
    // Only an unreadable entry is an error; the other kinds of failure count as no entry, hence
    // not enabled.
    if (text.error().kind == FileReadError::Kind::Unreadable) return std::unexpected("cannot read " + text.error().message);
    return false;
  }
  g_autoptr(GKeyFile) entry = g_key_file_new();
  g_autoptr(GError) read_error = nullptr;
  if (!g_key_file_load_from_data(entry, text->data(), text->size(), G_KEY_FILE_NONE, &read_error)) {
    return std::unexpected("cannot read " + path->string() + ": " + read_error->message);
  }
  // The fallback covers a key that is absent as well as one whose value is not a boolean, since
  // GLib sets the error for both.
  auto flag = [&](const char* key, bool fallback) {
    g_autoptr(GError) missing = nullptr;
    gboolean value = g_key_file_get_boolean(entry, G_KEY_FILE_DESKTOP_GROUP, key, &missing);
    return missing ? fallback : static_cast<bool>(value);
  };
  // An entry with neither key counts as enabled; Hidden=true switches it off whatever the other
  // key says.
  return !flag(G_KEY_FILE_DESKTOP_KEY_HIDDEN, false) && flag("X-GNOME-Autostart-enabled", true);
}

std::expected<void, std::string> Autostart::enable() const {
  auto path = entry_path();
  if (!path) return std::unexpected(path.error());
  auto executable = running_executable();
  if (!executable) return std::unexpected(executable.error());
  // The text is complete before the disk is touched, so a name or argument that cannot be written
  // leaves no new folder and keeps an earlier entry intact.
  auto text = entry_text(*executable);
  if (!text) return std::unexpected(text.error());
  std::string folder = path->parent_path().string();
  if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) {
    return std::unexpected("cannot create " + folder + ": " + g_strerror(errno));
  }
  g_autoptr(GError) error = nullptr;
  // GLib writes a temporary file and renames it over the target, so an existing entry is replaced
  // whole.
  if (!g_file_set_contents(path->c_str(), text->data(), static_cast<gssize>(text->size()), &error)) {
    return std::unexpected(std::string(error->message));
  }
  return {};
}

std::expected<void, std::string> Autostart::disable() const {
  auto path = entry_path();
  if (!path) return std::unexpected(path.error());
  // An entry that is already gone counts as success, so disabling twice is harmless.
  if (g_remove(path->c_str()) != 0 && errno != ENOENT) {
    return std::unexpected("cannot remove " + path->string() + ": " + g_strerror(errno));
  }
  return {};
}

}  // namespace fw
