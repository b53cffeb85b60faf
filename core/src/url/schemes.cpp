#include "url/schemes.h"

namespace url::detail {
namespace {

struct SpecialScheme {
  std::string_view name;
  int default_port;
};

constexpr SpecialScheme kSpecialSchemes[] = {
    {"ftp", 21}, {"file", -1}, {"http", 80}, {"https", 443}, {"ws", 80}, {"wss", 443},
};

const SpecialScheme* find_special(std::string_view scheme) {
  if (scheme.size() < 2 || scheme.size() > 5) return nullptr;
  for (const auto& special : kSpecialSchemes)
    if (special.name == scheme) return &special;
  return nullptr;
}

}  // namespace

bool is_special_scheme(std::string_view scheme) { return find_special(scheme) != nullptr; }

int default_port(std::string_view scheme) {
  const SpecialScheme* special = find_special(scheme);
  return special ? special->default_port : -1;
}

}  // namespace url::detail
