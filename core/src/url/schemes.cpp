/*
 * Tells whether a scheme is special and which default port it has, both through one table lookup;
 * the compare is exact, so the scheme must come in lower case and without its ":".
 */
#include "url/schemes.h"

namespace url::detail {
namespace {

struct SpecialScheme {
  std::string_view name;
  int default_port;
};

// find_special points at these rows by fixed index, so a row moved or inserted here needs its
// indices changed there.
constexpr SpecialScheme kSpecialSchemes[] = {
    {"ftp", 21}, {"file", -1}, {"http", 80}, {"https", 443}, {"ws", 80}, {"wss", 443},
};

const SpecialScheme* find_special(std::string_view scheme) {
  // By length first: every scheme is looked up here once per parse.
  switch (scheme.size()) {
    case 2:
      return scheme == "ws" ? &kSpecialSchemes[4] : nullptr;
    case 3:
      return scheme == "ftp"   ? &kSpecialSchemes[0]
             : scheme == "wss" ? &kSpecialSchemes[5]
                               : nullptr;
    case 4:
      return scheme == "http"   ? &kSpecialSchemes[2]
             : scheme == "file" ? &kSpecialSchemes[1]
                                : nullptr;
    case 5:
      return scheme == "https" ? &kSpecialSchemes[3] : nullptr;
    default:
      return nullptr;
  }
}

}  // namespace

bool is_special_scheme(std::string_view scheme) { return find_special(scheme) != nullptr; }

int default_port(std::string_view scheme) {
  const SpecialScheme* special = find_special(scheme);
  return special ? special->default_port : -1;
}

}  // namespace url::detail
