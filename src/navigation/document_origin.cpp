#include "navigation/document_origin.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <utility>

#include "fw/runtime.h"
#include "navigation/navigation.h"
#include "navigation/view_state.h"
#include "state/shell.h"
#include "tabs/tabs.h"
#include "urls/urls.h"

namespace shell {
namespace {

using namespace std::chrono_literals;

constexpr auto kOriginAnswerWait = 3s;
// A world of the shell's own: the page's scripts cannot reach its globals, so an origin the
// page wrote over its own `self.origin` is not what is read here.
constexpr const char* kOriginWorld = "brannowick-origin";

struct OriginRead {
  std::function<void(std::optional<std::string>)> done;
  GCancellable* cancellable = nullptr;
  // Holds the read until the answer or the end of the wait, whichever comes first.
  fw::rt::UiTimer timer;

  void finish(std::optional<std::string> origin) {
    if (!done) return;
    auto callback = std::exchange(done, {});
    timer.cancel();
    g_cancellable_cancel(cancellable);
    callback(std::move(origin));
  }
  ~OriginRead() { g_clear_object(&cancellable); }
};

using OriginReadRef = std::shared_ptr<OriginRead>;

void on_origin_answer(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<OriginReadRef> read(static_cast<OriginReadRef*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  std::optional<std::string> origin;
  if (value && jsc_value_is_string(value)) {
    g_autofree char* text = jsc_value_to_string(value);
    if (text) origin = text;
  }
  if (value) g_object_unref(value);
  if (error) g_error_free(error);
  (*read)->finish(std::move(origin));
}


std::string host_of_origin(const std::string& origin) {
  if (auto parsed = url::parse(origin); parsed && parsed->host) return parsed->hostname();
  return origin == "null" ? std::string("an unknown site") : origin;
}

// A tab the shell itself opened on a blank page, where no page has been since: its blank
// document is the shell's own (of no origin), and the offline fallback takes care of it.
bool blank_of_the_shell(const fw::AppHandle& app, const std::string& label) {
  if (label.starts_with("popup-")) return false;
  auto tabs = lock_tabs_state(get_shell_state(app));
  const TabRecord* record = find_tab(*tabs, label);
  return record && !record->opened_by_page && !record->navigated;
}

}  // namespace

bool is_blank_address(std::string_view address) { return address.empty() || address == "about:blank"; }

bool may_show_document_origin(const std::vector<std::string>& origin_hosts, const std::string& origin) {
  const auto parsed = url::parse(origin);
  if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https") || !parsed->host) return false;
  return urls::is_allowed_host(origin_hosts, parsed->href());
}

void read_document_origin(WebKitWebView* view, std::function<void(std::optional<std::string>)> done) {
  auto read = std::make_shared<OriginRead>();
  read->done = std::move(done);
  read->cancellable = g_cancellable_new();
  read->timer = fw::rt::run_on_ui_after(kOriginAnswerWait, [read] { read->finish(std::nullopt); });
  static constexpr std::string_view script = "self.origin";
  webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()), kOriginWorld, nullptr,
                                      read->cancellable, on_origin_answer, new OriginReadRef(read));
}

void check_blank_document(const fw::AppHandle& app, const std::string& label) {
  auto webview = app.webview(label);
  if (!webview || !webview->native() || !is_blank_address(webview->url())) return;
  if (blank_of_the_shell(app, label)) return;
  if (std::exchange(view_state(webview->native()).checking_blank, true)) return;
  read_document_origin(webview->native(), [app, label](std::optional<std::string> origin) {
    auto webview = app.webview(label);
    if (!webview || !webview->native()) return;
    ViewState& state = view_state(webview->native());
    state.checking_blank = false;
    if (!is_blank_address(webview->url())) return;
    const auto& hosts = get_shell_state(app).config.origin_hosts;
    if (origin && may_show_document_origin(hosts, *origin)) {
      state.outside_host.reset();
      return;
    }
    state.outside_host = host_of_origin(origin.value_or("null"));
    std::fprintf(stderr, "shell: a blank page of %s is not shown\n", origin ? origin->c_str() : "an unknown origin");
    // A home page the engine will not load at all (a port it blocks) leaves a blank document
    // each time; the refused load that left it may have asked for the same leave already.
    leave_outside_page_soon(app, label);
  });
}

std::optional<std::string> outside_blank_document_host(const fw::Webview& webview) {
  if (!webview.native()) return std::nullopt;
  return view_state(webview.native()).outside_host;
}

void forget_blank_document(WebKitWebView* view) { view_state(view).outside_host.reset(); }

}  // namespace shell
