// Every host name the shell knows by heart, in one place.
#pragma once

#include <array>
#include <string_view>

namespace urls {

// The service's production origin: the address the shell opens when nothing else is configured.
inline constexpr std::string_view kBuiltInOrigin = "https://app.brannowick.example";

// The service's own hosts, in this order: production, preview. Each one covers its sub-domains.
inline constexpr std::string_view kProductionHost = "app.brannowick.example";
inline constexpr std::string_view kPreviewHost = "preview.brannowick.example";
inline constexpr std::array<std::string_view, 2> builtin_service_hosts = {kProductionHost,
                                                                          kPreviewHost};

// Hosts that render inside a tab without being the service, in this order: the payment
// provider, the first and second sign-in providers, the real-time media provider.
inline constexpr std::array<std::string_view, 4> partner_hosts = {
    "checkout.stripe.com",
    "accounts.google.com",
    "appleid.apple.com",
    "daily.co",
};

// The embedded pages are served by the framework under this custom scheme; the shell's own
// origin is that scheme on the local host, without a port.
inline constexpr std::string_view kShellScheme = "brannowick-shell";
inline constexpr std::string_view kShellOrigin = "brannowick-shell://localhost";

// The embedded offline page, the one page of the shell origin a content webview may show.
inline constexpr std::string_view kOfflinePagePath = "/offline.html";
inline constexpr std::string_view kCrashPagePath = "/crashed.html";

}  // namespace urls
