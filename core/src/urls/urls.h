// The shell's decisions about web addresses: which hosts are the service's, which may render in
// a tab, what a content webview may do with a navigation, a page load or a new-window request,
// what the header shows, and where a fresh first tab starts. Every operation takes address
// text as the webview reports it, parses it itself (absolute, no base), and never fails.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "plan/header_state.h"
#include "url/url.h"
#include "urls/hosts.h"

namespace urls {

// The configured service hosts (the hosts of the configured origin; usually one, may be empty).
using HostList = std::span<const std::string>;

enum class NavigationVerdict { allow, hand_off, block };
enum class PageVerdict { stay, open_outside, leave };
enum class NewWindowVerdict { deny, open_outside, popup, tab };

// The page snapshot, header state and title-and-host values are the tab plan's.
using plan::HeaderState;
using plan::PageSnapshot;
using plan::TitleAndHost;

// Hosts.
bool host_matches(std::string_view host, std::string_view entry);
std::optional<std::string> web_host(std::string_view address);
std::optional<std::string> url_scheme(std::string_view address);
bool is_service_host(HostList configured, std::string_view address);
bool is_allowed_host(HostList configured, std::string_view address);
std::vector<std::string> allowed_hosts(HostList configured);

// The shell's own origin and pages.
const url::Url& shell_origin();
bool is_shell_origin(std::string_view address);
bool is_shell_page(std::string_view address, std::string_view path);
bool is_offline_page(std::string_view address);
// The page a content webview shows once its web process has ended.
bool is_crash_page(std::string_view address);

// Verdicts.
bool is_external_scheme(std::string_view address);
bool is_root_path(std::string_view address);
NavigationVerdict classify_navigation(std::string_view address);
PageVerdict classify_page_load(HostList configured, std::string_view address);
NewWindowVerdict classify_new_window(std::string_view address, bool size_requested,
                                     HostList configured);

// The header.
TitleAndHost header_title_and_host(std::string_view address, std::string_view document_title,
                                   HostList configured);
HeaderState header_state_for(const PageSnapshot& snapshot, HostList configured);

// The address a fresh first tab opens.
std::string start_url(const std::optional<std::string>& saved, const url::Url& home,
                      HostList configured);

}  // namespace urls
