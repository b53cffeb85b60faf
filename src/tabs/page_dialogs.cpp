#include "tabs/page_dialogs.h"

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "fw/command_message.h"
#include "fw/dialog.h"
#include "fw/open_dialogs.h"
#include "fw/runtime.h"
#include "tabs/closing.h"
#include "tabs/ticket_channel.h"
#include "url/url.h"
#include "urls/urls.h"

namespace shell {
namespace {

// The engine's script-dialog signal does not say which frame asks. A script in every frame
// wraps alert, confirm and prompt at the document's start, before any of the page's own
// scripts run: each call first opens a ticket (tabs/ticket_channel.h) that names the frame's
// origin, and settles it once the call returns. A dialog blocks its web process until it is
// answered, so the ticket that came right before a dialog is that dialog's own, and the book
// holds that one only. A dialog with no ticket comes from a frame that went around the
// wrappers, and is answered as dismissed.
constexpr const char* kDialogMessageHandler = "shellPageDialogs";
// A page's own dialog text is the page's, not ours to keep whole: like a browser, the shell
// shows at most this much of it, so that a page cannot grow the dialog past the screen.
constexpr std::size_t kPageMessageRows = 24;
constexpr std::size_t kPageMessageRowChars = 60;

// At most kPageMessageRows rows of kPageMessageRowChars characters of valid UTF-8, "…" where
// the page's text went on.
std::string bounded_page_message(std::string_view message) {
  constexpr std::size_t kMaxChars = kPageMessageRows * kPageMessageRowChars;
  const std::string_view head = message.substr(0, kMaxChars * 4 + 4);
  g_autofree char* valid = g_utf8_make_valid(head.data(), static_cast<gssize>(head.size()));
  std::string out;
  std::size_t rows = 1, row_chars = 0, chars = 0;
  for (const char* p = valid; *p; p = g_utf8_next_char(p)) {
    if (*p == '\n') {
      ++rows;
      row_chars = 0;
    } else if (++row_chars > kPageMessageRowChars) {
      ++rows;
      row_chars = 1;
    }
    if (rows > kPageMessageRows || ++chars > kMaxChars) {
      while (!out.empty() && out.back() == '\n') out.pop_back();
      return out + "\u2026";
    }
    out.append(p, static_cast<std::size_t>(g_utf8_next_char(p) - p));
  }
  return out;
}

std::string frame_dialog_script(const plan::TicketBook& tickets) {
  return plan::ticket_script(kDialogMessageHandler, tickets, R"JS(  let origin = 'null';
  try { origin = '' + location.origin; } catch (e) {}
  const wrap = (name) => {
    const original = window[name];
    if (typeof original !== 'function') return;
    const wrapped = {
      [name](...args) {
        const call = open(name, origin);
        try {
          return apply(original, this, args);
        } finally {
          settle(call);
        }
      }
    }[name];
    window[name] = wrapped;
  };
  wrap('alert');
  wrap('confirm');
  wrap('prompt');
)JS");
}

struct PageDialogGuard {
  fw::AppHandle app;
  std::string label;
  std::vector<std::string> origin_hosts;
  plan::TicketBook tickets{fw::random_token(), 1};  // at most one: a dialog blocks its web process
  std::uint64_t activations = 0;
  std::uint64_t activation_used_for_print = 0;
  int dialogs_since_activation = 0;
  bool reported_print_drop = false;
  bool reported_dialog_drop = false;
};

void note_activation(PageDialogGuard& guard) {
  ++guard.activations;
  guard.dialogs_since_activation = 0;
  guard.reported_print_drop = false;
  guard.reported_dialog_drop = false;
}

// Escape dismisses, and a modifier alone is no request of the user.
gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer data) {
  if (event->keyval != GDK_KEY_Escape && !event->is_modifier) note_activation(*static_cast<PageDialogGuard*>(data));
  return FALSE;
}

gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  if (event->type == GDK_BUTTON_PRESS) note_activation(*static_cast<PageDialogGuard*>(data));
  return FALSE;
}

// ---- print ----

gboolean on_print(WebKitWebView* view, WebKitPrintOperation*, gpointer data) {
  auto& guard = *static_cast<PageDialogGuard*>(data);
  const char* uri = webkit_web_view_get_uri(view);
  const bool service_page = urls::is_service_host(guard.origin_hosts, uri ? uri : "");
  const bool unused_activation = guard.activations != guard.activation_used_for_print;
  if (service_page && unused_activation) {
    guard.activation_used_for_print = guard.activations;
    return FALSE;  // the engine's own print dialog
  }
  if (!guard.reported_print_drop) {
    std::fprintf(stderr, "shell: print requests of the page in %s are dropped (%s)\n", guard.label.c_str(),
                 service_page ? "no press of the user's to answer" : "not a service page");
    guard.reported_print_drop = true;
  }
  return TRUE;
}

// ---- script dialogs ----

struct OpenScriptDialog {
  WebKitScriptDialog* dialog;  // referenced until answered
  GtkWidget* entry = nullptr;  // a prompt's
};

void answer(OpenScriptDialog& open, int response) {
  if (!open.dialog) return;
  const bool accepted = response == GTK_RESPONSE_OK;
  switch (webkit_script_dialog_get_dialog_type(open.dialog)) {
    case WEBKIT_SCRIPT_DIALOG_ALERT: break;
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM: webkit_script_dialog_confirm_set_confirmed(open.dialog, accepted); break;
    case WEBKIT_SCRIPT_DIALOG_PROMPT:
      // Without a text the page's prompt() gives null, as for Cancel.
      if (accepted && open.entry) webkit_script_dialog_prompt_set_text(open.dialog, gtk_entry_get_text(GTK_ENTRY(open.entry)));
      break;
  }
  webkit_script_dialog_close(open.dialog);
  webkit_script_dialog_unref(open.dialog);
  open.dialog = nullptr;
}

void on_script_dialog_response(GtkDialog* widget, int response, gpointer data) {
  answer(*static_cast<OpenScriptDialog*>(data), response);
  gtk_widget_destroy(GTK_WIDGET(widget));
}

// Destroyed with its window before an answer: the page is answered as dismissed.
void on_script_dialog_destroyed(GtkWidget*, gpointer data) { answer(*static_cast<OpenScriptDialog*>(data), GTK_RESPONSE_CANCEL); }

void free_open_dialog(gpointer data, GClosure*) { std::unique_ptr<OpenScriptDialog> owned(static_cast<OpenScriptDialog*>(data)); }

void show_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, const std::string& speaker) {
  const auto type = webkit_script_dialog_get_dialog_type(dialog);
  const bool leave_question = type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM;
  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
  GtkWindow* parent = GTK_IS_WINDOW(toplevel) ? GTK_WINDOW(toplevel) : nullptr;
  const std::string heading = leave_question ? "Leave this page?" : speaker + " says";
  const char* raw_message = webkit_script_dialog_get_message(dialog);
  const std::string message = bounded_page_message(raw_message ? raw_message : "");
  GtkWidget* widget = gtk_message_dialog_new(parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                             GTK_MESSAGE_OTHER, GTK_BUTTONS_NONE, "%s", heading.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(widget), "%s", message.c_str());
  gtk_window_set_title(GTK_WINDOW(widget), leave_question ? "" : speaker.c_str());
  auto open = std::make_unique<OpenScriptDialog>(OpenScriptDialog{webkit_script_dialog_ref(dialog)});
  if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
    open->entry = gtk_entry_new();
    const char* initial = webkit_script_dialog_prompt_get_default_text(dialog);
    gtk_entry_set_text(GTK_ENTRY(open->entry), initial ? initial : "");
    gtk_entry_set_activates_default(GTK_ENTRY(open->entry), TRUE);
    gtk_box_pack_end(GTK_BOX(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(widget))), open->entry, FALSE,
                     FALSE, 0);
  }
  if (type != WEBKIT_SCRIPT_DIALOG_ALERT) {
    gtk_dialog_add_button(GTK_DIALOG(widget), leave_question ? "Stay" : "Cancel", GTK_RESPONSE_CANCEL);
  }
  gtk_dialog_add_button(GTK_DIALOG(widget), leave_question ? "Leave" : "OK", GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(GTK_DIALOG(widget), GTK_RESPONSE_OK);
  OpenScriptDialog* raw = open.release();
  g_signal_connect(widget, "response", G_CALLBACK(on_script_dialog_response), raw);
  // Connected last, so it is disconnected last as the dialog is disposed: it owns `raw`.
  g_signal_connect_data(widget, "destroy", G_CALLBACK(on_script_dialog_destroyed), raw, free_open_dialog,
                        GConnectFlags(0));
  gtk_widget_show_all(widget);
}

std::optional<std::string> ticket_kind(WebKitScriptDialogType type) {
  switch (type) {
    case WEBKIT_SCRIPT_DIALOG_ALERT: return "alert";
    case WEBKIT_SCRIPT_DIALOG_CONFIRM: return "confirm";
    case WEBKIT_SCRIPT_DIALOG_PROMPT: return "prompt";
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM: return std::nullopt;
  }
  return std::nullopt;
}

gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer data) {
  auto& guard = *static_cast<PageDialogGuard*>(data);
  const auto kind = ticket_kind(webkit_script_dialog_get_dialog_type(dialog));
  // The ticket that came before a dialog is its own or no one's.
  const std::optional<plan::Ticket> ticket = kind ? guard.tickets.take(*kind, fw::rt::now()) : std::nullopt;
  guard.tickets.clear();
  // The engine's leave question comes of the user's own navigation and carries no text of the
  // page's; the others, dropped, are answered at once: returning TRUE without a reference makes
  // an alert return, a confirm give false and a prompt null.
  if (kind && ++guard.dialogs_since_activation > kMostDialogsWithoutActivation) {
    if (!guard.reported_dialog_drop) {
      std::fprintf(stderr, "shell: the page in %s opens more dialogs than its user's presses allow; dropping the rest\n",
                   guard.label.c_str());
      guard.reported_dialog_drop = true;
    }
    return TRUE;
  }
  std::string speaker;
  if (kind) {
    if (!ticket) {
      std::fprintf(stderr, "shell: a %s in %s from a frame that cannot be told is dropped\n", kind->c_str(),
                   guard.label.c_str());
      return TRUE;
    }
    speaker = dialog_speaker(ticket->detail);
    if (speaker.empty()) {
      std::fprintf(stderr, "shell: a %s in %s from a frame without an origin is dropped\n", kind->c_str(),
                   guard.label.c_str());
      return TRUE;
    }
  }
  show_script_dialog(view, dialog, speaker);
  return TRUE;
}

void free_guard(gpointer data, GClosure*) { std::unique_ptr<PageDialogGuard> owned(static_cast<PageDialogGuard*>(data)); }

}  // namespace

std::string dialog_speaker(const std::string& origin) {
  auto parsed = url::parse(origin);
  if (!parsed || !parsed->host || parsed->hostname().empty()) return "";
  // An https frame is named by its host as browsers do; a plain http one keeps its scheme,
  // so that it never reads as the secure site of the same name.
  if (parsed->scheme == "https") return parsed->host_text();
  if (parsed->scheme == "http") return "http://" + parsed->host_text();
  return "";
}

void install_page_dialog_guard(const fw::AppHandle& app, const fw::Webview& webview,
                               std::vector<std::string> origin_hosts) {
  WebKitWebView* view = webview.native();
  if (!view) return;
  fw::quit_from_dialogs_with([app] { begin_close_all_tabs(app); });
  auto guard = std::make_unique<PageDialogGuard>(
      PageDialogGuard{.app = app, .label = webview.label(), .origin_hosts = std::move(origin_hosts)});
  if (!open_ticket_channel(view, kDialogMessageHandler, guard->tickets, frame_dialog_script(guard->tickets),
                           WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES)) {
    std::fputs("shell: no frame dialog guard (the message channel is taken); page dialogs are dropped\n", stderr);
  }
  PageDialogGuard* raw = guard.release();
  g_signal_connect_data(view, "key-press-event", G_CALLBACK(on_key_press), raw, nullptr, GConnectFlags(0));
  g_signal_connect_data(view, "button-press-event", G_CALLBACK(on_button_press), raw, nullptr, GConnectFlags(0));
  g_signal_connect_data(view, "print", G_CALLBACK(on_print), raw, nullptr, GConnectFlags(0));
  // The guard lives as long as the webview: the script-dialog handler's closure owns it.
  g_signal_connect_data(view, "script-dialog", G_CALLBACK(on_script_dialog), raw, free_guard, GConnectFlags(0));
}

}  // namespace shell
