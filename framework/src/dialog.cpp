#include "fw/dialog.h"

#include <memory>
#include <mutex>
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

}  // namespace

void set_dialog_presenter(DialogPresenter replacement) {
  std::lock_guard lock(presenter_mutex);
  presenter = std::move(replacement);
}

void show_message_dialog(DialogRequest request, DialogAnswer done) {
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
