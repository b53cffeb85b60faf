#include "navigation/link_router.h"

#include <nlohmann/json.hpp>

namespace shell {
namespace {

// Runs at the start of every top-level document. A plain primary click on a link to a host
// that does not render in the window becomes window.open(address, "_blank", "noopener"), so it
// reaches the new-window handler, which hands it to the system browser.
constexpr std::string_view kScriptBeforeHosts = R"JS((() => {
  if (window.__brannowickLinkRouter) return;
  window.__brannowickLinkRouter = true;

  const pageOpen = window.open;
  window.open = function (...args) {
    const opened = pageOpen.apply(this, args);
    // An undefined address is the same as none: the page gets a blank window.
    if (opened || (args[0] !== undefined && String(args[0]) !== '')) return opened;
    return pageOpen.apply(this, ['about:blank', ...args.slice(1)]);
  };

  const inWindow = )JS";

constexpr std::string_view kScriptAfterHosts = R"JS(;
  const rendersHere = (host) => inWindow.some((entry) => host === entry || host.endsWith('.' + entry));

  const anchorOf = (event) => {
    for (const node of event.composedPath()) {
      if (node instanceof HTMLAnchorElement && node.href) return node;
    }
    return null;
  };

  window.addEventListener('click', (event) => {
    if (event.defaultPrevented || event.button !== 0) return;
    if (event.metaKey || event.ctrlKey || event.shiftKey || event.altKey) return;
    const anchor = anchorOf(event);
    if (!anchor) return;
    if (anchor.target && anchor.target !== '_self') return;
    let address;
    try {
      address = new URL(anchor.href, location.href);
    } catch (e) {
      return;
    }
    if (address.protocol !== 'http:' && address.protocol !== 'https:') return;
    if (rendersHere(address.hostname)) return;
    event.preventDefault();
    window.open(address.href, '_blank', 'noopener');
  });
})();)JS";

std::string hosts_as_json(std::span<const std::string> hosts) {
  try {
    return nlohmann::json(std::vector<std::string>(hosts.begin(), hosts.end())).dump();
  } catch (const nlohmann::json::exception&) {
    return "[]";  // text that is not UTF-8 cannot be written as JSON
  }
}

}  // namespace

std::string link_router_script(std::span<const std::string> in_window_hosts) {
  std::string script(kScriptBeforeHosts);
  script += hosts_as_json(in_window_hosts);
  script += kScriptAfterHosts;
  return script;
}

}  // namespace shell
