#include "tabs/https_upgrade.h"

#include <cstdio>
#include <memory>

#include "state/shell.h"
#include "urls/secure_upgrade.h"

namespace shell {
namespace {

constexpr const char* kUpgradeKey = "shell-https-upgrade";
// A server that sends the https address back to http would make the two loads go round for
// ever: after this many upgrades of one address with no page shown between them, it stops.
constexpr int kMostRepeatedUpgrades = 3;

struct Upgrades {
  std::string last;
  int repeats = 0;
};

void free_upgrades(gpointer data) { std::unique_ptr<Upgrades> owned(static_cast<Upgrades*>(data)); }

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  if (auto* upgrades = static_cast<Upgrades*>(g_object_get_data(G_OBJECT(view), kUpgradeKey))) *upgrades = {};
}

Upgrades& upgrades_of(WebKitWebView* view) {
  if (auto* found = static_cast<Upgrades*>(g_object_get_data(G_OBJECT(view), kUpgradeKey))) return *found;
  auto* made = std::make_unique<Upgrades>().release();
  g_object_set_data_full(G_OBJECT(view), kUpgradeKey, made, free_upgrades);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  return *made;
}

}  // namespace

bool load_over_https_instead(const fw::AppHandle& app, WebKitWebView* view, const std::string& address) {
  const auto& config = get_shell_state(app).config;
  auto secure = urls::secure_address_for(config.origin, config.origin_hosts, address);
  if (!secure) return false;
  Upgrades& upgrades = upgrades_of(view);
  upgrades.repeats = upgrades.last == *secure ? upgrades.repeats + 1 : 1;
  upgrades.last = *secure;
  if (upgrades.repeats > kMostRepeatedUpgrades) {
    std::fprintf(stderr, "shell: %s keeps coming back as plain http; not shown\n", secure->c_str());
    return true;
  }
  // After the caller has dropped the plain document: a load started inside its decision would
  // be the one dropped.
  struct Load {
    WebKitWebView* view;
    std::string address;
  };
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* load = static_cast<Load*>(data);
        webkit_web_view_load_uri(load->view, load->address.c_str());
        return G_SOURCE_REMOVE;
      },
      std::make_unique<Load>(Load{WEBKIT_WEB_VIEW(g_object_ref(view)), *secure}).release(),
      [](gpointer data) {
        std::unique_ptr<Load> load(static_cast<Load*>(data));
        g_object_unref(load->view);
      });
  return true;
}

}  // namespace shell
