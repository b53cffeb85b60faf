// What a content webview may do with a navigation, a started page load or a new-window request.
// Each table's rows are tried in order; the first that matches decides.
#include "urls/urls.h"

namespace urls {
namespace {

constexpr std::string_view kAboutBlank = "about:blank";

bool is_one_of(std::string_view scheme, std::initializer_list<std::string_view> schemes) {
  for (const auto s : schemes)
    if (s == scheme) return true;
  return false;
}

}  // namespace

bool is_external_scheme(std::string_view address) {
  const auto scheme = url_scheme(address);
  // An address without a scheme gives false here, before the optional is dereferenced.
  return scheme && is_one_of(*scheme, {"http", "https", "tel", "sms", "mailto"});
}

bool is_root_path(std::string_view address) {
  const auto parsed = url::parse(address);
  return parsed && !parsed->has_opaque_path && parsed->pathname() == "/";
}

// Takes no host list: http and https pass here for any host, and classify_page_load judges the
// host later.
NavigationVerdict classify_navigation(std::string_view address) {
  // Must precede the shell-origin row, which would block these two pages if they matched it.
  if (is_offline_page(address) || is_crash_page(address)) return NavigationVerdict::allow;
  if (is_shell_origin(address)) return NavigationVerdict::block;
  const auto scheme = url_scheme(address);
  if (!scheme) return NavigationVerdict::block;
  if (is_one_of(*scheme, {"tel", "sms", "mailto"})) return NavigationVerdict::hand_off;
  if (is_one_of(*scheme, {"http", "https", "blob", "data", "about"}))
    return NavigationVerdict::allow;
  return NavigationVerdict::block;
}

PageVerdict classify_page_load(HostList configured, std::string_view address) {
  // Exact text comparison, so "about:blank#x" falls through to the rows below.
  if (address == kAboutBlank) return PageVerdict::stay;
  if (is_offline_page(address) || is_crash_page(address)) return PageVerdict::stay;
  if (is_allowed_host(configured, address)) return PageVerdict::stay;
  // Only web addresses off the allowed hosts get this far.
  if (web_host(address)) return PageVerdict::open_outside;
  return PageVerdict::leave;
}

NewWindowVerdict classify_new_window(std::string_view address, bool size_requested,
                                     HostList configured) {
  // The requested size matters only in this row; an https address on another host opens outside
  // either way.
  if (address == kAboutBlank || address.empty() || is_allowed_host(configured, address))
    return size_requested ? NewWindowVerdict::popup : NewWindowVerdict::tab;
  if (is_external_scheme(address)) return NewWindowVerdict::open_outside;
  return NewWindowVerdict::deny;
}

}  // namespace urls
