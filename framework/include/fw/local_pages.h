// Serving the application's own pages from a custom URI scheme: <scheme>://localhost/<key>.
// Every response is made anew from the page table; HTML pages carry the policy with fresh
// nonces. Pages on this origin count as local for the command check.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "fw/app.h"
#include "fw/csp.h"
#include "fw/pages.h"

namespace fw {

struct LocalPages {
  std::string scheme;  // e.g. "example-app"; pages at "<scheme>://localhost/..."
  std::shared_ptr<const AssetTable> table;
  std::optional<CspPolicy> policy;  // none: pages are served without a policy header
};

// Registers the scheme when the application is built.
void serve_local_pages(Builder& builder, LocalPages pages);

// "<scheme>://localhost"
std::string local_origin(std::string_view scheme);

// Whether `address` is on "<scheme>://localhost" (any path, query or fragment).
bool is_on_local_origin(std::string_view scheme, std::string_view address);

}  // namespace fw
