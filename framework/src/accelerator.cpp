/*
 * Turns shortcut text such as "Ctrl+Shift+K" into an Accelerator holding a GDK modifier mask and
 * key value. The text is split into a modifier part and a key part; modifiers are looked up left
 * to right, and the key is tried as a name, then as a function key, then as a single character.
 * The lookup helpers return nullopt for what they do not know, and parse_accelerator turns that
 * into an error quoting the whole text. Nothing is kept between calls.
 */
#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <utility>

#include "fw/menu.h"

namespace fw {
namespace {

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // std::tolower is undefined for negative values, which UTF-8 bytes are where char is
           // signed, hence the casts.
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::optional<GdkModifierType> modifier_named(std::string_view name) {
  constexpr std::array<std::pair<std::string_view, GdkModifierType>, 10> modifiers{{
      {"CmdOrCtrl", GDK_CONTROL_MASK},
      {"CommandOrControl", GDK_CONTROL_MASK},
      {"Ctrl", GDK_CONTROL_MASK},
      {"Control", GDK_CONTROL_MASK},
      {"Alt", GDK_MOD1_MASK},
      {"Option", GDK_MOD1_MASK},
      {"Shift", GDK_SHIFT_MASK},
      {"Super", GDK_SUPER_MASK},
      {"Cmd", GDK_SUPER_MASK},
      {"Command", GDK_SUPER_MASK},
  }};
  for (const auto& [known, mask] : modifiers) {
    if (equals_ignoring_case(name, known)) return mask;
  }
  return std::nullopt;
}

std::optional<guint> function_key(std::string_view name) {
  // At most two digits can follow the F, so the number below cannot overflow.
  if (name.size() < 2 || name.size() > 3 || (name[0] != 'F' && name[0] != 'f')) return std::nullopt;
  int number = 0;
  for (char c : name.substr(1)) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + (c - '0');
  }
  // The check for a leading zero refuses "F05", which would otherwise pass as F5.
  if (number < 1 || number > 24 || name[1] == '0') return std::nullopt;
  // GDK numbers its function keys consecutively: "F5" gives GDK_KEY_F1 + 4.
  return GDK_KEY_F1 + static_cast<guint>(number - 1);
}

std::optional<guint> named_key(std::string_view name) {
  constexpr std::array<std::pair<std::string_view, guint>, 20> keys{{
      {"Plus", GDK_KEY_plus},       {"Space", GDK_KEY_space},       {"Tab", GDK_KEY_Tab},
      {"Enter", GDK_KEY_Return},    {"Return", GDK_KEY_Return},     {"Escape", GDK_KEY_Escape},
      {"Esc", GDK_KEY_Escape},      {"Backspace", GDK_KEY_BackSpace}, {"Delete", GDK_KEY_Delete},
      {"Insert", GDK_KEY_Insert},   {"Home", GDK_KEY_Home},         {"End", GDK_KEY_End},
      {"PageUp", GDK_KEY_Page_Up},  {"PageDown", GDK_KEY_Page_Down}, {"Up", GDK_KEY_Up},
      {"Down", GDK_KEY_Down},       {"Left", GDK_KEY_Left},         {"Right", GDK_KEY_Right},
      {"ArrowUp", GDK_KEY_Up},      {"ArrowDown", GDK_KEY_Down},
  }};
  for (const auto& [known, key] : keys) {
    if (equals_ignoring_case(name, known)) return key;
  }
  return function_key(name);
}

// One character stands for the key that types it; letters are bound by their lower-case key,
// as GTK matches shortcuts with Shift by the unshifted key.
std::optional<guint> character_key(std::string_view text) {
  // The length is passed because a string_view need not end in a null, and validation comes first
  // because the GLib calls below require valid UTF-8.
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return std::nullopt;
  if (g_utf8_strlen(text.data(), static_cast<gssize>(text.size())) != 1) return std::nullopt;
  gunichar character = g_unichar_tolower(g_utf8_get_char(text.data()));
  // A literal blank is refused here; the space bar is bound by the name "Space".
  if (g_unichar_iscntrl(character) || g_unichar_isspace(character)) return std::nullopt;
  return gdk_unicode_to_keyval(character);
}

}  // namespace

std::expected<Accelerator, std::string> parse_accelerator(std::string_view text) {
  auto fail = [&](std::string why) {
    return std::unexpected("shortcut \"" + std::string(text) + "\": " + why);
  };
  if (text.empty()) return fail("empty");
  // The key is what follows the last '+', except that a final "++" (or a lone "+") names '+'.
  std::string_view modifiers_text;
  // "Ctrl+Shift+K" splits into "Ctrl+Shift" and "K", and "Ctrl++" into "Ctrl" and "+".
  std::string_view key_text;
  if (text == "+") {
    key_text = text;
  } else if (text.ends_with("++")) {
    modifiers_text = text.substr(0, text.size() - 2);
    key_text = text.substr(text.size() - 1);
  } else if (auto plus = text.rfind('+'); plus != std::string_view::npos) {
    modifiers_text = text.substr(0, plus);
    key_text = text.substr(plus + 1);
    if (modifiers_text.empty()) return fail("no modifier before '+'");
  } else {
    key_text = text;
  }
  if (key_text.empty()) return fail("no key after the last '+'");

  Accelerator accelerator;
  while (!modifiers_text.empty()) {
    auto plus = modifiers_text.find('+');
    std::string_view name = modifiers_text.substr(0, plus);
    auto mask = modifier_named(name);
    if (!mask) return fail(name.empty() ? std::string("empty modifier") : "unknown modifier \"" + std::string(name) + "\"");
    // Masks are combined with OR, so naming a modifier twice changes nothing.
    accelerator.modifiers = GdkModifierType(accelerator.modifiers | *mask);
    if (plus == std::string_view::npos) break;
    modifiers_text.remove_prefix(plus + 1);
    // Catches "Ctrl++K", whose modifier part is "Ctrl+": without this the loop would end and
    // accept it as Ctrl+K.
    if (modifiers_text.empty()) return fail("empty modifier");
  }

  // Size counts bytes, so a lone "é" is looked up as a name too, misses, and is then resolved by
  // character_key.
  auto key = key_text.size() > 1 ? named_key(key_text) : std::nullopt;
  if (!key) key = character_key(key_text);
  if (!key) return fail("unknown key \"" + std::string(key_text) + "\"");
  accelerator.key = *key;
  return accelerator;
}

}  // namespace fw
