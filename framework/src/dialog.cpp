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

// A dialog's size is bounded whatever a caller hands it (a service's error text, a download
// address, a waiver to agree to), so that it is laid out at once, fits the screen and keeps its
// buttons on it; its message is never cut. A message longer than a few rows is shown whole in
// a scrolled area of that many rows.
constexpr std::size_t kMaxTitleChars = 120;
constexpr int kWrapChars = 60;
constexpr std::size_t kMaxMessageRows = 24;  // rows after wrapping at kWrapChars
constexpr std::string_view kEllipsis = "\u2026";
// The text layout's cost grows faster than the length of a paragraph: a line longer than this
// (a text without breaks, such as a hostile service's) is shown as several.
constexpr std::size_t kMaxParagraphChars = 1024;

// Valid UTF-8 of at most the first `max_bytes` bytes of `text`.
std::string valid_prefix(std::string_view text, std::size_t max_bytes) {
  text = text.substr(0, max_bytes);
  g_autofree gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  return valid;
}

// Whether `message` (valid UTF-8) fits kMaxMessageRows rows when wrapped at kWrapChars.
bool fits_rows(std::string_view message) {
  std::size_t rows = 1;
  std::size_t row_chars = 0;
  for (const char* p = message.data(); p < message.data() + message.size(); p = g_utf8_next_char(p)) {
    if (*p == '\n') {
      ++rows;
      row_chars = 0;
    } else if (++row_chars > static_cast<std::size_t>(kWrapChars)) {
      ++rows;
      row_chars = 1;
    }
    if (rows > kMaxMessageRows) return false;
  }
  return true;
}

// `message` (valid UTF-8) with every line longer than kMaxParagraphChars broken into lines of
// at most that many characters, after a space where one comes late enough; nothing is dropped.
std::string short_paragraphs(std::string_view message) {
  std::string out;
  out.reserve(message.size() + message.size() / kMaxParagraphChars + 1);
  std::size_t line_start = 0;                   // in `out`
  std::size_t line_chars = 0;
  std::size_t last_space = std::string::npos;  // in `out`, within the current line
  for (const char* p = message.data(); p < message.data() + message.size(); p = g_utf8_next_char(p)) {
    if (*p == '\n') {
      out += '\n';
      line_start = out.size();
      line_chars = 0;
      last_space = std::string::npos;
      continue;
    }
    if (line_chars == kMaxParagraphChars) {
      // After the last space of the line's last quarter, or here.
      const bool late_space = last_space != std::string::npos && last_space >= line_start + (out.size() - line_start) * 3 / 4;
      const std::size_t at = late_space ? last_space + 1 : out.size();
      out.insert(at, 1, '\n');
      line_start = at + 1;
      line_chars = static_cast<std::size_t>(g_utf8_strlen(out.data() + line_start, static_cast<gssize>(out.size() - line_start)));
      last_space = std::string::npos;
    }
    if (*p == ' ') last_space = out.size();
    out.append(p, static_cast<std::size_t>(g_utf8_next_char(p) - p));
    ++line_chars;
  }
  return out;
}

// Hides the dialog's own message label and shows `message` whole in a read-only text area of
// kMaxMessageRows rows that scrolls. The label keeps the text as the dialog's message.
void show_in_scrolled_area(GtkMessageDialog* dialog, const std::string& message) {
  GtkWidget* area = gtk_message_dialog_get_message_area(dialog);
  GList* children = gtk_container_get_children(GTK_CONTAINER(area));
  for (GList* item = children; item; item = item->next) {
    gtk_widget_set_no_show_all(GTK_WIDGET(item->data), TRUE);
    gtk_widget_hide(GTK_WIDGET(item->data));
  }
  g_list_free(children);

  GtkWidget* view = gtk_text_view_new();
  gtk_text_view_set_editable(GTK_TEXT_VIEW(view), FALSE);
  gtk_text_view_set_cursor_visible(GTK_TEXT_VIEW(view), FALSE);
  gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(view), GTK_WRAP_WORD_CHAR);
  const std::string shown = short_paragraphs(message);
  gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)), shown.c_str(), static_cast<gint>(shown.size()));

  PangoFontMetrics* metrics = pango_context_get_metrics(gtk_widget_get_pango_context(view), nullptr, nullptr);
  const int row = (pango_font_metrics_get_ascent(metrics) + pango_font_metrics_get_descent(metrics)) / PANGO_SCALE;
  const int width = pango_font_metrics_get_approximate_char_width(metrics) / PANGO_SCALE * kWrapChars;
  pango_font_metrics_unref(metrics);

  GtkWidget* scrolled = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scrolled), GTK_SHADOW_IN);
  gtk_scrolled_window_set_min_content_width(GTK_SCROLLED_WINDOW(scrolled), width);
  gtk_scrolled_window_set_min_content_height(GTK_SCROLLED_WINDOW(scrolled), row * static_cast<int>(kMaxMessageRows));
  gtk_scrolled_window_set_max_content_height(GTK_SCROLLED_WINDOW(scrolled), row * static_cast<int>(kMaxMessageRows));
  gtk_container_add(GTK_CONTAINER(scrolled), view);
  gtk_box_pack_start(GTK_BOX(area), scrolled, TRUE, TRUE, 0);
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

void set_dialog_presenter(DialogPresenter replacement) {
  std::lock_guard lock(presenter_mutex);
  presenter = std::move(replacement);
}

void show_message_dialog(DialogRequest request, DialogAnswer done) {
  request.title = bounded_title(request.title);
  {
    g_autofree gchar* valid = g_utf8_make_valid(request.message.data(), static_cast<gssize>(request.message.size()));
    request.message = valid;
  }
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
  if (!fits_rows(request.message)) show_in_scrolled_area(GTK_MESSAGE_DIALOG(dialog), request.message);
  // A long word (an address) wraps too, at the same width the rows are counted for.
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
  // The answer keeps the focus, as in a dialog without a text area; Tab reaches the text.
  gtk_widget_grab_focus(gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT));
  auto* pending = std::make_unique<PendingDialog>(PendingDialog{std::move(done)}).release();
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), pending);
  // The destroy handler is disconnected last, as the dialog is disposed: it owns `pending`.
  g_signal_connect_data(dialog, "destroy", G_CALLBACK(on_destroy), pending, free_pending, GConnectFlags{});
  gtk_widget_show_all(dialog);
}

}  // namespace fw
