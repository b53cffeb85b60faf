// Start at log-in: an XDG autostart entry, "$XDG_CONFIG_HOME/autostart/<identifier>.desktop"
// (~/.config when the variable is unset, empty or not an absolute path), that runs the program
// with the arguments given. See the XDG Desktop Application Autostart Specification and the
// Desktop Entry Specification.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace fw {

// The Exec value of a desktop entry for `arguments` (the program first): each argument quoted
// where the Desktop Entry Specification asks for it, percent signs doubled, and the value's
// own escapes (backslash, tab, line breaks) applied. Arguments with other control characters or
// invalid UTF-8 cannot be written down and give an error.
std::expected<std::string, std::string> desktop_exec_value(const std::vector<std::string>& arguments);

class Autostart {
 public:
  // `identifier` names the entry's file; `name` is the entry's Name; `arguments` follow the
  // program's own path on its command line.
  Autostart(std::string identifier, std::string name, std::vector<std::string> arguments);

  // Whether an entry is there and not switched off (Hidden=true, or
  // X-GNOME-Autostart-enabled=false, as desktops' start-up settings write it).
  std::expected<bool, std::string> is_enabled() const;
  // Writes the entry for the running program, replacing one that is there.
  std::expected<void, std::string> enable() const;
  // Removes the entry; none there is success.
  std::expected<void, std::string> disable() const;

  std::expected<std::filesystem::path, std::string> entry_path() const;
  // The entry's text for `executable`.
  std::expected<std::string, std::string> entry_text(const std::string& executable) const;

 private:
  std::string identifier_;
  std::string name_;
  std::vector<std::string> arguments_;
};

}  // namespace fw
