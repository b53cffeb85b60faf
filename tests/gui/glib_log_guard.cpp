// Every GLib warning or critical in a GUI test ends the test process, as G_DEBUG=fatal-criticals
// would: such a message is how GTK reports a use of a freed or wrong object, and a test that
// prints one and passes hides the fault. Messages that system libraries print on a headless
// test machine, with no fault of ours behind them, are allowed by the list below; each entry
// says why. Extend it only for noise from a library, never for a message our code causes.
#include <glib.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

struct AllowedMessage {
  std::string_view domain;   // the log domain exactly
  std::string_view excerpt;  // a part of the message
};

// Empty: under xvfb-run and dbus-run-session the libraries print nothing. An entry looks like
//   // <library>: <why it is noise, not a fault>
//   {"<log domain>", "<part of the message>"},
constexpr std::array<AllowedMessage, 0> kAllowed{};

std::string_view field_text(const GLogField& field) {
  if (!field.value) return {};
  return field.length < 0 ? std::string_view(static_cast<const char*>(field.value))
                          : std::string_view(static_cast<const char*>(field.value), static_cast<std::size_t>(field.length));
}

bool allowed(std::string_view domain, std::string_view message) {
  for (const auto& entry : kAllowed) {
    if (domain == entry.domain && message.find(entry.excerpt) != std::string_view::npos) return true;
  }
  return false;
}

GLogWriterOutput fail_on_warnings(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer data) {
  GLogWriterOutput written = g_log_writer_default(level, fields, count, data);
  if ((level & (G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_ERROR)) == 0) return written;
  std::string_view domain, message;
  for (gsize i = 0; i < count; ++i) {
    if (std::strcmp(fields[i].key, "GLIB_DOMAIN") == 0) domain = field_text(fields[i]);
    if (std::strcmp(fields[i].key, "MESSAGE") == 0) message = field_text(fields[i]);
  }
  if (allowed(domain, message)) return written;
  std::fprintf(stderr, "glib_log_guard: a GLib warning or critical is fatal in the GUI tests (see above)\n");
  std::fflush(stderr);
  std::abort();
}

// Installed before main, ahead of the first message: GLib takes one writer per process.
[[maybe_unused]] const bool installed = [] {
  // The accessibility bridge is not under test, and on a headless machine its bus comes and
  // goes with whichever test started it, so GTK would warn at random.
  setenv("NO_AT_BRIDGE", "1", 1);
  g_log_set_writer_func(fail_on_warnings, nullptr, nullptr);
  return true;
}();

}  // namespace
