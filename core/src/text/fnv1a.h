// FNV-1a, 64 bits: a hash that is the same in every build and on every machine, for names
// that must stay stable (files, bus names, the page table's slots).
#pragma once

#include <cstdint>
#include <string_view>

namespace text {

inline constexpr std::uint64_t kFnv1aBasis = 0xcbf29ce484222325ull;

class Fnv1a {
 public:
  constexpr explicit Fnv1a(std::uint64_t basis = kFnv1aBasis) : hash_(basis) {}
  constexpr Fnv1a& add(std::uint8_t byte) {
    hash_ = (hash_ ^ byte) * 0x100000001b3ull;
    return *this;
  }
  constexpr Fnv1a& add(std::string_view bytes) {
    for (unsigned char byte : bytes) add(static_cast<std::uint8_t>(byte));
    return *this;
  }
  constexpr std::uint64_t value() const { return hash_; }

 private:
  std::uint64_t hash_;
};

constexpr std::uint64_t fnv1a(std::string_view bytes, std::uint64_t basis = kFnv1aBasis) {
  return Fnv1a(basis).add(bytes).value();
}

}  // namespace text
