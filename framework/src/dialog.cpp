#include "fw/dialog.h"

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include <gtk/gtk.h>

namespace fw {
namespace {

std::mutex presenter_mutex;
DialogPresenter presenter;

// Answered exactly once: by a response, or, when the dialog goes without one (its parent
// window was destroyed under it), as a cancel when it is destroyed.
struct PendingDialog {
  DialogAnswer done;
};

void on_response(GtkDialog* dialog, gint response, gpointer data) {
  auto done = std::exchange(static_cast<PendingDialog*>(data)->done, {});
  gtk_widget_destroy(GTK_WIDGET(dialog));
  if (done) done(response == GTK_RESPONSE_ACCEPT);
}

void on_destroy(GtkWidget*, gpointer data) {
  auto done = std::exchange(static_cast<PendingDialog*>(data)->done, {});
  if (done) done(false);
}

void free_pending(gpointer data, GClosure*) { std::unique_ptr<PendingDialog> owned(static_cast<PendingDialog*>(data)); }

GtkMessageType message_type(DialogRequest::Kind kind) {
  switch (kind) {
    case DialogRequest::Kind::Warning: return GTK_MESSAGE_WARNING;
    case DialogRequest::Kind::Error: return GTK_MESSAGE_ERROR;
    case DialogRequest::Kind::Question: return GTK_MESSAGE_QUESTION;
    case DialogRequest::Kind::Info: break;
  }
  return GTK_MESSAGE_INFO;
}

// What a dialog shows is bounded whatever a caller hands it (a service's error text, a
// download address): a few lines that wrap anywhere, so that the dialog is laid out at once,
// fits the screen and keeps its buttons on it.
constexpr std::size_t kMaxTitleChars = 120;
constexpr int kWrapChars = 60;
constexpr std::size_t kMaxMessageRows = 24;  // rows after wrapping at kWrapChars
constexpr std::string_view kEllipsis = "\u2026";

// Valid UTF-8 of at most the first `max_bytes` bytes of `text`.
std::string valid_prefix(std::string_view text, std::size_t max_bytes) {
  text = text.substr(0, max_bytes);
  g_autofree gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  return valid;
}

std::string bounded_title(std::string_view title) {
  std::string text = valid_prefix(title, kMaxTitleChars * 4 + 4);
  std::string out;
  std::size_t chars = 0;
  for (const char* p = text.c_str(); *p; p = g_utf8_next_char(p), ++chars) {
    if (chars == kMaxTitleChars) return out + std::string(kEllipsis);
    const char* next = g_utf8_next_char(p);
    // A title is one line.
    if (*p == '\n' || *p == '\r' || *p == '\t') {
      out += ' ';
    } else {
      out.append(p, static_cast<std::size_t>(next - p));
    }
  }
  return out;
}

}  // namespace

std::string bounded_dialog_message(std::string_view message) {
  constexpr std::size_t kMaxChars = kMaxMessageRows * kWrapChars;
  std::string text = valid_prefix(message, kMaxChars * 4 + 4);
  std::string out;
  std::size_t rows = 1;
  std::size_t row_chars = 0;
  std::size_t chars = 0;
  for (const char* p = text.c_str(); *p; p = g_utf8_next_char(p)) {
    const bool line_break = *p == '\n';
    if (line_break) {
      ++rows;
      row_chars = 0;
    } else if (++row_chars > static_cast<std::size_t>(kWrapChars)) {
      ++rows;
      row_chars = 1;
    }
    if (rows > kMaxMessageRows || ++chars > kMaxChars) {
      while (!out.empty() && out.back() == '\n') out.pop_back();
      return out + std::string(kEllipsis);
    }
    out.append(p, static_cast<std::size_t>(g_utf8_next_char(p) - p));
  }
  return out;
}

void set_dialog_presenter(DialogPresenter replacement) {
  std::lock_guard lock(presenter_mutex);
  presenter = std::move(replacement);
}

void show_message_dialog(DialogRequest request, DialogAnswer done) {
  request.title = bounded_title(request.title);
  request.message = bounded_dialog_message(request.message);
  DialogPresenter current;
  {
    std::lock_guard lock(presenter_mutex);
    current = presenter;
  }
  if (current) {
    current(request, std::move(done));
    return;
  }
  GtkWindow* parent = request.parent && request.parent->native() ? request.parent->native() : nullptr;
  GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT, message_type(request.kind),
                                             GTK_BUTTONS_NONE, "%s", request.message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), request.title.c_str());
  // A long word (an address) wraps too, at the same width the message was bounded for.
  GList* labels = gtk_container_get_children(GTK_CONTAINER(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog))));
  for (GList* item = labels; item; item = item->next) {
    if (!GTK_IS_LABEL(item->data)) continue;
    gtk_label_set_line_wrap(GTK_LABEL(item->data), TRUE);
    gtk_label_set_line_wrap_mode(GTK_LABEL(item->data), PANGO_WRAP_WORD_CHAR);
    gtk_label_set_max_width_chars(GTK_LABEL(item->data), kWrapChars);
  }
  g_list_free(labels);
  if (request.cancel_label) gtk_dialog_add_button(GTK_DIALOG(dialog), request.cancel_label->c_str(), GTK_RESPONSE_REJECT);
  gtk_dialog_add_button(GTK_DIALOG(dialog), request.ok_label.c_str(), GTK_RESPONSE_ACCEPT);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  auto* pending = std::make_unique<PendingDialog>(PendingDialog{std::move(done)}).release();
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), pending);
  // The destroy handler is disconnected last, as the dialog is disposed: it owns `pending`.
  g_signal_connect_data(dialog, "destroy", G_CALLBACK(on_destroy), pending, free_pending, GConnectFlags{});
  gtk_widget_show_all(dialog);
}

}  // namespace fw
