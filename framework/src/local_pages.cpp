/*
 * Serves an application's own pages to its webviews under a custom URI scheme with the host
 * "localhost". Setting it up only queues a hook; when the web context exists, the hook registers
 * the scheme and gives the page data to WebKit. Each request then has its origin checked and its
 * path looked up in the page table, and ends in either a response with its headers or a not-found
 * error.
 */
#include "fw/local_pages.h"

#include <libsoup/soup.h>

#include "app_core.h"

namespace fw {
namespace {

constexpr std::string_view kLocalHost = "localhost";

struct Served {
  LocalPages pages;
};

GError* not_found(std::string_view uri) {
  // The precision bounds the read, as a string_view need not end in a null byte.
  return g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no page at %.*s", static_cast<int>(uri.size()),
                     uri.data());
}

void respond(WebKitURISchemeRequest* request, ServedPage page) {
  const gsize length = page.body.size();
  // The bytes take over the duplicate, so the stream stays valid after `page` is gone.
  GBytes* bytes = g_bytes_new_take(g_strndup(page.body.data(), length), length);
  g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(bytes);
  // The stream holds its own reference, so this one can go.
  g_bytes_unref(bytes);
  g_autoptr(WebKitURISchemeResponse) response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(length));
  webkit_uri_scheme_response_set_content_type(response, page.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // Keeps the page out of caches, so a later load asks the handler again.
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  if (page.policy) soup_message_headers_append(headers, "Content-Security-Policy", page.policy->c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
}

void handle_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto& served = static_cast<Served*>(data)->pages;
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  // The scheme alone is not enough: another host under it is another origin. A null address counts
  // as empty and fails the check.
  if (!is_on_local_origin(served.scheme, uri ? uri : "")) {
    g_autoptr(GError) error = not_found(uri ? uri : "");
    webkit_uri_scheme_request_finish_error(request, error);
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto page = serve_page(*served.table, path ? path : "", served.policy);
  if (!page) {
    // The reason goes to the debug log only; the page sees a plain not-found error.
    g_debug("local pages: %s", page.error().c_str());
    g_autoptr(GError) error = not_found(uri);
    webkit_uri_scheme_request_finish_error(request, error);
    return;
  }
  respond(request, std::move(*page));
}

void register_scheme(WebKitWebContext* context, std::unique_ptr<Served> served) {
  // A copy, because `served` is empty after the release below and the name is still needed for the
  // security manager.
  const std::string scheme = served->pages.scheme;
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), handle_request, served.release(),
                                         [](gpointer data) { delete static_cast<Served*>(data); });
  // Secure, so that the pages are a secure context and their policy's 'self' means this
  // origin; local, so that no web page can load, frame or link to them.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_local(security, scheme.c_str());
}

}  // namespace

std::string local_origin(std::string_view scheme) {
  return std::string(scheme) + "://" + std::string(kLocalHost);
}

bool is_on_local_origin(std::string_view scheme, std::string_view address) {
  g_autoptr(GUri) uri = g_uri_parse(std::string(address).c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!uri) return false;
  const char* uri_scheme = g_uri_get_scheme(uri);
  const char* host = g_uri_get_host(uri);
  return uri_scheme && host && g_ascii_strcasecmp(uri_scheme, std::string(scheme).c_str()) == 0 &&
         std::string_view(host) == kLocalHost && g_uri_get_port(uri) == -1 && !g_uri_get_userinfo(uri);
}

void serve_local_pages(Builder& builder, LocalPages pages) {
  // The outer shared pointer makes the hook copyable although the data has a single owner.
  auto served = std::make_shared<std::unique_ptr<Served>>(std::make_unique<Served>(Served{std::move(pages)}));
  builder.core().web_context_hooks.push_back([served](WebKitWebContext* context) {
    // The move empties the shared slot, so if the hook runs again it does nothing.
    if (*served) register_scheme(context, std::move(*served));
  });
}

}  // namespace fw
