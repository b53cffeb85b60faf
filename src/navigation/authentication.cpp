#include "navigation/authentication.h"

#include <cstdio>
#include <memory>

#include "urls/urls.h"

namespace shell {
namespace {

struct AuthenticationGuard {
  std::vector<std::string> origin_hosts;
};

// The origin that asks, as the engine names it: the challenge's own, never the page's.
std::string asking_origin(WebKitAuthenticationRequest* request) {
  WebKitSecurityOrigin* origin = webkit_authentication_request_get_security_origin(request);
  if (!origin) return "";
  g_autofree char* text = webkit_security_origin_to_string(origin);
  webkit_security_origin_unref(origin);
  return text ? text : "";
}

gboolean on_authenticate(WebKitWebView*, WebKitAuthenticationRequest* request, gpointer data) {
  const auto& guard = *static_cast<AuthenticationGuard*>(data);
  // A proxy's challenge comes from the user's own network set-up, not from a page.
  if (webkit_authentication_request_is_for_proxy(request)) return FALSE;
  const std::string origin = asking_origin(request);
  if (may_ask_for_credentials(guard.origin_hosts, origin)) return FALSE;  // the engine's prompt
  // The realm is the asking site's own text: it is not repeated anywhere.
  std::fprintf(stderr, "shell: refused a sign-in request of %s\n", origin.empty() ? "an unknown host" : origin.c_str());
  // Going on without credentials, the load gets the host's refusal as its answer, and that
  // answer meets the same rules as any other: an outside top-level page goes to the browser, an
  // outside frame shows its own error page. Cancelling instead would end a top-level load
  // silently, and the user would never reach the page in the browser either.
  webkit_authentication_request_authenticate(request, nullptr);
  return TRUE;
}

void free_guard(gpointer data, GClosure*) {
  std::unique_ptr<AuthenticationGuard> owned(static_cast<AuthenticationGuard*>(data));
}

}  // namespace

bool may_ask_for_credentials(const std::vector<std::string>& origin_hosts, const std::string& origin) {
  const auto parsed = url::parse(origin);
  if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https")) return false;
  return urls::is_service_host(origin_hosts, parsed->href());
}

void install_authentication_guard(const fw::Webview& webview, std::vector<std::string> origin_hosts) {
  WebKitWebView* view = webview.native();
  if (!view) return;
  g_signal_connect_data(view, "authenticate", G_CALLBACK(on_authenticate),
                        std::make_unique<AuthenticationGuard>(AuthenticationGuard{std::move(origin_hosts)}).release(),
                        free_guard, GConnectFlags(0));
}

}  // namespace shell
