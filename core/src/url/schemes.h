// Special schemes and their default ports (https://url.spec.whatwg.org/#special-scheme).
#pragma once

#include <string_view>

namespace url::detail {

bool is_special_scheme(std::string_view scheme);

// The scheme's default port, -1 for none (every non-special scheme, and "file").
int default_port(std::string_view scheme);

}  // namespace url::detail
