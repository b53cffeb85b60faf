/*
 * Decides whether a download that a webview starts may go on, and leads a kept one through the
 * save dialog to a closing notice. Each guarded view carries its own guard data, while a single
 * handler on the shared web context receives the downloads and finds the guard through the view. A
 * refused download is cancelled there; a kept one gets a record that its later signal handlers
 * share. The signals and the dialog's answer arrive later, so ownership is tied to GObject
 * lifetimes.
 */
#include "tabs/downloads.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <utility>

#include "fw/dialog.h"
#include "navigation/user_activation.h"
#include "state/shell.h"
#include "urls/secure_upgrade.h"
#include "urls/urls.h"

namespace shell {
namespace {

constexpr const char* kGuardKey = "brannowick-download-guard";
constexpr const char* kContextKey = "brannowick-download-context";

struct DownloadGuard {
  fw::AppHandle app;
  std::string label;
};

// A download the user is choosing a place for, or that is under way.
struct KeptDownload {
  fw::AppHandle app;
  std::string label;
  // Set once the destination is being decided; the failure message uses it.
  std::string name;
  // WebKit emits "finished" after "failed" too, so this flag keeps a failed download from being
  // reported as saved.
  bool failed = false;
};

void free_guard(gpointer data) { std::unique_ptr<DownloadGuard> owned(static_cast<DownloadGuard*>(data)); }

std::string folder_for_downloads() {
  // GLib returns null when no downloads folder is configured; the home folder then takes its
  // place.
  if (const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD)) return folder;
  return g_get_home_dir();
}

// Looked up afresh for each dialog, since the tab may close while its download runs. The result is
// null once the view is gone.
std::shared_ptr<fw::Window> window_of(const KeptDownload& kept) {
  auto view = kept.app.webview(kept.label);
  return view ? kept.app.window(view->window_label()) : nullptr;
}

void on_download_failed(WebKitDownload*, GError* error, gpointer data) {
  auto& kept = *static_cast<KeptDownload*>(data);
  kept.failed = true;
  // Pressing Cancel in the save dialog ends up here as well. The flag above is already set, so
  // neither notice appears.
  if (g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)) return;
  fw::show_message_dialog({.title = "Download failed",
                           .message = "Could not download " + kept.name + ": " + (error ? error->message : "unknown error"),
                           .kind = fw::DialogRequest::Kind::Error,
                           .parent = window_of(kept)},
                          [](bool) {});
}

void on_download_finished(WebKitDownload* download, gpointer data) {
  auto& kept = *static_cast<KeptDownload*>(data);
  if (kept.failed) return;
  const char* destination = webkit_download_get_destination(download);
  std::filesystem::path path = destination ? destination : "";
  fw::show_message_dialog({.title = "Download finished",
                           .message = path.filename().string() + " was saved in " + path.parent_path().string() + ".",
                           .kind = fw::DialogRequest::Kind::Info,
                           .parent = window_of(kept)},
                          [](bool) {});
}

void free_kept(gpointer data, GClosure*) { std::unique_ptr<KeptDownload> owned(static_cast<KeptDownload*>(data)); }

struct SaveChoice {
  // Keeps the download, and with it the KeptDownload its signal handler owns, alive while the
  // dialog is open.
  WebKitDownload* download;  // a reference of its own
  GtkFileChooserNative* chooser;
};

// Takes back ownership of the choice and drops both references at the end, so it must run just
// once for each dialog.
void on_save_chosen(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<SaveChoice> choice(static_cast<SaveChoice*>(data));
  // Stays null for every response but accept, so closing the dialog cancels the download just as
  // its Cancel button does.
  g_autofree char* path = response == GTK_RESPONSE_ACCEPT ? gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)) : nullptr;
  if (path) {
    // The dialog asked before it let the user pick an existing file.
    webkit_download_set_allow_overwrite(choice->download, TRUE);
    webkit_download_set_destination(choice->download, path);
  } else {
    webkit_download_cancel(choice->download);
  }
  g_object_unref(choice->download);
  g_object_unref(choice->chooser);
}

gboolean on_decide_destination(WebKitDownload* download, const char* suggested, gpointer data) {
  auto& kept = *static_cast<KeptDownload*>(data);
  kept.name = offered_file_name(suggested ? suggested : "");
  auto window = window_of(kept);
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new("Save File", window ? window->native() : nullptr,
                                                              GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
  gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), folder_for_downloads().c_str());
  gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), kept.name.c_str());
  // A native chooser is not kept alive by GTK, so its one reference travels in the choice until
  // the response arrives.
  auto choice = std::make_unique<SaveChoice>(SaveChoice{WEBKIT_DOWNLOAD(g_object_ref(download)), chooser});
  g_signal_connect(chooser, "response", G_CALLBACK(on_save_chosen), choice.release());
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  return TRUE;  // the download waits for the destination
}

// Checks the page shown, then the file's source, then the user's press; the first check that fails
// refuses the download.
bool may_keep(const DownloadGuard& guard, WebKitWebView* view, WebKitDownload* download) {
  const auto& hosts = get_shell_state(guard.app).config.origin_hosts;
  const char* page = webkit_web_view_get_uri(view);
  if (!urls::is_service_host(hosts, page ? page : "")) return false;
  WebKitURIRequest* request = webkit_download_get_request(download);
  const char* address = request ? webkit_uri_request_get_uri(request) : nullptr;
  // For a blob this is the address inside it, so the host check below judges the page that made
  // the blob.
  auto source = download_source(address ? address : "");
  if (!source || !urls::is_service_host(hosts, *source)) return false;
  // A plain http address of the service under a secure origin is not the service's.
  if (urls::secure_address_for(get_shell_state(guard.app).config.origin, hosts, *source)) return false;
  // The engine does not tie a download to a press: one soon after the user's own counts as theirs.
  return activated_recently(view);
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  WebKitWebView* view = webkit_download_get_web_view(download);
  // Null when no view started the download or the view was never given a guard; both cases are
  // refused.
  auto* guard = view ? static_cast<DownloadGuard*>(g_object_get_data(G_OBJECT(view), kGuardKey)) : nullptr;
  if (!guard || !may_keep(*guard, view, download)) {
    WebKitURIRequest* request = webkit_download_get_request(download);
    const char* address = request ? webkit_uri_request_get_uri(request) : nullptr;
    std::fprintf(stderr, "shell: refused a download of %s\n", address ? address : "an unknown address");
    webkit_download_cancel(download);
    return;
  }
  // Copies the guard's fields, because the view and its guard can be gone before the download
  // ends.
  auto kept = std::make_unique<KeptDownload>(KeptDownload{guard->app, guard->label, "", false});
  KeptDownload* raw = kept.release();
  // Only this connection carries free_kept, so the record is freed once, when the download drops
  // its handlers; the two connections below merely borrow it.
  g_signal_connect_data(download, "decide-destination", G_CALLBACK(on_decide_destination), raw, free_kept,
                        GConnectFlags(0));
  g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), raw);
  g_signal_connect(download, "finished", G_CALLBACK(on_download_finished), raw);
}

}  // namespace

std::optional<std::string> download_source(const std::string& address) {
  auto parsed = url::parse(address);
  if (!parsed) return std::nullopt;
  if (parsed->scheme == "http" || parsed->scheme == "https") return parsed->href();
  if (parsed->scheme == "blob") {
    // blob:<origin>/<id>: the origin of the document that made it.
    auto inner = url::parse(parsed->pathname());
    if (inner && (inner->scheme == "http" || inner->scheme == "https")) return inner->href();
  }
  return std::nullopt;
}

std::string offered_file_name(const std::string& suggested) {
  std::string name = suggested;
  // Both separators count: "../a\b.pdf" becomes "b.pdf", and "docs/" becomes empty and gets the
  // fallback name below.
  if (auto slash = name.find_last_of("/\\"); slash != std::string::npos) name = name.substr(slash + 1);
  // The cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative, pass the <
  // 0x20 test and be erased.
  std::erase_if(name, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
  // Has to follow the clean-up, since dropping a control character can turn a name into "..".
  if (name.empty() || name == "." || name == "..") return "download";
  return name;
}

void install_download_guard(const fw::AppHandle& app, const fw::Webview& webview) {
  WebKitWebView* view = webview.native();
  if (!view) return;
  auto* guard = std::make_unique<DownloadGuard>(DownloadGuard{app, webview.label()}).release();
  // The view owns the guard from here on; GObject calls free_guard when the view is finalized or
  // the key is set again.
  g_object_set_data_full(G_OBJECT(view), kGuardKey, guard, free_guard);
  // Downloads are the web context's: one handler for all its views.
  WebKitWebContext* context = webkit_web_view_get_context(view);
  // The stored 1 only marks the context as connected. A second connection would handle every
  // download twice, with two records and two save dialogs.
  if (!g_object_get_data(G_OBJECT(context), kContextKey)) {
    g_object_set_data(G_OBJECT(context), kContextKey, GINT_TO_POINTER(1));
    g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
  }
}

}  // namespace shell
