// Fuzz target: any bytes, as the Bridge's waiver output or as the service's pairing answer,
// give a record, a code or a text for the user, never a crash. An accepted waiver written back
// as JSON reads back the same, and its dialog text can always be built.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "bridge/pairing.h"
#include "bridge/waiver.h"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "oracle failed: %s\n", what);
  std::abort();
}

void check_waiver(std::string_view text) {
  const auto waiver = bridge::parse_waiver(text);
  if (!waiver) {
    if (waiver.error() != bridge::kWaiverNotDescribed) fail("a refused waiver has another text");
    return;
  }
  nlohmann::json written = {{"version", waiver->version},
                            {"label", waiver->label},
                            {"description", waiver->description},
                            {"points", waiver->points}};
  if (waiver->unsupported) written["unsupported"] = *waiver->unsupported;
  const auto again = bridge::parse_waiver(written.dump());
  if (!again || *again != *waiver) fail("an accepted waiver does not read back the same");
  (void)bridge::waiver_message(*waiver);
}

void check_pairing(std::string_view body, long status) {
  const auto answer = bridge::pairing_answer(status, body);
  if (answer && answer->empty()) fail("an empty pairing code was accepted");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_waiver(text);
  check_pairing(text, size % 2 ? 200 : 500);
  return 0;
}
