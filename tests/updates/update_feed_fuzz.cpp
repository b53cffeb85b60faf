// libFuzzer target for the update feed and signature readers: any bytes give a release, a
// signature or a refusal with a reason, never a crash; and no input verifies a package that
// the fixed key never signed.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "updates/minisign.h"
#include "updates/release_manifest.h"

namespace {

// The development key (tests/fixtures/test-update-signing.pub).
constexpr std::string_view kKeyFile =
    "untrusted comment: minisign public key 5E67AC53CC0E2BEB\n"
    "RWTrKw7MU6xnXrQGdX7hMdJJtKWhkKtPdEKlorav+I8Rl6wrtTLIwbDZ\n";
constexpr std::string_view kPackage = "a package nobody signed";

void require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "broken: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const updates::minisign::PublicKey key = *updates::minisign::read_public_key(kKeyFile);
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  auto release = updates::read_release_manifest(input);
  if (release) {
    require(!release->url.empty() && !release->signature.empty(), "a release without url or signature");
    require(release->signature.size() <= updates::kMaxSignatureBytes, "an unbounded signature");
    // The signature of a release that read goes the road a download's would.
    require(!updates::minisign::verify_file(key, release->signature, kPackage), "a forged signature verified");
  } else {
    require(!release.error().empty(), "a refusal without a reason");
  }

  if (auto signature = updates::minisign::read_signature(input)) {
    require(!updates::minisign::verify(key, *signature, kPackage), "a forged signature verified");
  }
  require(!updates::minisign::verify_file(key, input, kPackage), "a forged signature verified");
  (void)updates::minisign::read_public_key(input);
  return 0;
}
