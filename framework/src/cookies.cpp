/*
 * Reads the cookies of a webview's store for one address, and separately reports changes to the
 * application's cookie store. A read hands a heap-allocated callback through WebKit's asynchronous
 * call to the finish function, which answers with a list or an error text. A watch lives as long
 * as its signal connection and reaches the application through a weak pointer.
 */
#include "fw/cookies.h"

#include <memory>

#include "app_core.h"

namespace fw {
namespace {

struct PendingCookies {
  CookiesDone done;
};

void cookies_arrived(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PendingCookies> pending(static_cast<PendingCookies*>(data));
  GError* error = nullptr;
  GList* cookies = webkit_cookie_manager_get_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result, &error);
  if (error) {
    // Copied before the error is freed, since the message belongs to it.
    std::string message = error->message ? error->message : "the cookie store failed";
    g_error_free(error);
    pending->done(std::unexpected(std::move(message)));
    return;
  }
  std::vector<Cookie> list;
  for (GList* at = cookies; at; at = at->next) {
    auto* cookie = static_cast<SoupCookie*>(at->data);
    if (!cookie) continue;
    const char* name = soup_cookie_get_name(cookie);
    const char* value = soup_cookie_get_value(cookie);
    // Copied into strings of its own, because the Soup cookies are freed below; a null name or
    // value becomes empty text.
    list.push_back({name ? name : "", value ? value : ""});
  }
  g_list_free_full(cookies, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
  pending->done(std::move(list));
}

// Holds the application weakly: the store lives as long as the application, and the watch
// must not keep the application alive in turn.
struct CookieWatch {
  std::weak_ptr<detail::AppCore> core;
  std::function<void(const AppHandle&)> changed;
};

void cookie_store_changed(WebKitCookieManager*, gpointer data) {
  auto* watch = static_cast<CookieWatch*>(data);
  // The lock keeps the application alive for the length of the callback; once it is gone, the
  // signal is ignored.
  if (auto core = watch->core.lock()) watch->changed(core->handle());
}

}  // namespace

void watch_cookie_changes(const AppHandle& app, std::function<void(const AppHandle&)> changed) {
  detail::AppCore& core = app.core();
  WebKitWebsiteDataManager* data = core.web_context ? webkit_web_context_get_website_data_manager(core.web_context) : nullptr;
  WebKitCookieManager* manager = data ? webkit_website_data_manager_get_cookie_manager(data) : nullptr;
  // Without a store, nothing is connected and `changed` is dropped uncalled.
  if (!manager) return;
  auto watch = std::make_unique<CookieWatch>(CookieWatch{core.weak_from_this(), std::move(changed)});
  // The connection takes over the watch: GLib runs the lambda when the closure goes, and the
  // temporary unique_ptr there deletes it.
  g_signal_connect_data(manager, "changed", G_CALLBACK(cookie_store_changed), watch.release(),
                        [](gpointer data, GClosure*) { std::unique_ptr<CookieWatch>(static_cast<CookieWatch*>(data)); },
                        GConnectFlags(0));
}

void read_cookies(const Webview& view, const std::string& address, CookiesDone done) {
  WebKitWebView* native = view.native();
  WebKitWebsiteDataManager* data = native ? webkit_web_view_get_website_data_manager(native) : nullptr;
  WebKitCookieManager* manager = data ? webkit_website_data_manager_get_cookie_manager(data) : nullptr;
  if (!manager) {
    // Answered here, before the function returns; with a store the answer comes later, from the
    // finish callback.
    done(std::unexpected(std::string("the webview has no cookie store")));
    return;
  }
  auto pending = std::make_unique<PendingCookies>(PendingCookies{std::move(done)});
  webkit_cookie_manager_get_cookies(manager, address.c_str(), nullptr, cookies_arrived, pending.release());
}

}  // namespace fw
