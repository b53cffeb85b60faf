// libFuzzer target for the URL parser: any bytes must give a value, never a crash, and a parsed
// URL's href must parse again to the same href.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "url/url.h"

namespace {

void check_round_trip(const url::Url& parsed, std::string_view input) {
  const std::string href = parsed.href();
  const auto again = url::parse(href);
  if (!again || again->href() != href) {
    std::fprintf(stderr, "round trip failed\n input: %.*s\n href:  %s\n again: %s\n",
                 static_cast<int>(input.size()), input.data(), href.c_str(),
                 again ? again->href().c_str() : "(failure)");
    std::abort();
  }
  // Every getter must work on every record the parser makes.
  (void)parsed.origin();
  (void)parsed.host_text();
  (void)parsed.search();
  (void)parsed.hash();
}

const url::Url& fuzz_base() {
  static const url::Url base = *url::parse("https://user:pw@app.brannowick.example:8443/a/b/c?q#f");
  return base;
}

const url::Url& file_base() {
  static const url::Url base = *url::parse("file:///C:/dir/file");
  return base;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (const auto parsed = url::parse(input)) check_round_trip(*parsed, input);
  if (const auto parsed = url::parse(input, &fuzz_base())) check_round_trip(*parsed, input);
  if (const auto parsed = url::parse(input, &file_base())) check_round_trip(*parsed, input);
  const std::vector<std::pair<std::string, std::string>> pairs = {{std::string(input), "v"}};
  (void)url::form_urlencode(pairs);
  return 0;
}
