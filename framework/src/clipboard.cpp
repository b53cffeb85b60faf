/*
 * Writes text to the desktop clipboard and reads it back through GTK. Writing finishes within the
 * call, while a read hands its callback to GTK and answers through it, with nullopt when there is
 * no text.
 */
#include "fw/clipboard.h"

#include <memory>

#include <gtk/gtk.h>

namespace fw {

std::expected<void, std::string> clipboard_write_text(const std::string& text) {
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  if (!clipboard) return std::unexpected("no clipboard");
  gtk_clipboard_set_text(clipboard, text.c_str(), static_cast<gint>(text.size()));
  // Asks for the text to be kept by a clipboard manager, so that it can outlive this program.
  gtk_clipboard_store(clipboard);
  return {};
}

namespace {
struct PendingRead {
  std::function<void(std::optional<std::string>)> done;
};

void on_text_received(GtkClipboard*, const gchar* text, gpointer data) {
  // Takes back the ownership that clipboard_read_text released, so the request is freed on return.
  std::unique_ptr<PendingRead> pending(static_cast<PendingRead*>(data));
  if (text) {
    pending->done(std::string(text));
  } else {
    pending->done(std::nullopt);
  }
}
}  // namespace

void clipboard_read_text(std::function<void(std::optional<std::string>)> done) {
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  if (!clipboard) {
    done(std::nullopt);
    return;
  }
  auto pending = std::make_unique<PendingRead>(PendingRead{std::move(done)});
  gtk_clipboard_request_text(clipboard, on_text_received, pending.release());
}

}  // namespace fw
