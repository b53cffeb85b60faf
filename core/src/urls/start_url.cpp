// The address a fresh first tab opens: the saved last address when it is a page of the home
// host, else the home address.
#include "urls/urls.h"

namespace urls {

std::string start_url(const std::optional<std::string>& saved, const url::Url& home,
                      HostList configured) {
  if (!saved) return home.href();
  if (is_root_path(*saved)) return home.href();
  if (!is_service_host(configured, *saved)) return home.href();
  const auto parsed = url::parse(*saved);
  if (!parsed || parsed->host != home.host) return home.href();
  return *saved;
}

}  // namespace urls
