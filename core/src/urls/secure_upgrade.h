// Plain http addresses of the service's and partners' hosts under a secure service origin.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "url/url.h"
#include "urls/urls.h"

namespace urls {

// With a secure service origin (https), the https address that an http address of a service
// or partner host is loaded as; none for every other address, and always none under a plain
// http origin (a local stand-in of the service).
std::optional<std::string> secure_address_for(const url::Url& origin, HostList configured, std::string_view address);

}  // namespace urls
