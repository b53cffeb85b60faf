// How long the tray may take to answer while the shell is under a test's strain.
#pragma once

#include <algorithm>
#include <chrono>

namespace testing_support {

// A UI thread held by the strain answers after seconds, far past `plain`. The sanitizer tree
// runs our code several times slower: there the bound is scaled to `control`, the same answer
// without the strain, measured in the same run, and is never below `least`, what the strain
// itself costs there when nothing is wrong.
inline std::chrono::milliseconds latency_bound([[maybe_unused]] std::chrono::milliseconds plain,
                                               [[maybe_unused]] std::chrono::milliseconds control,
                                               [[maybe_unused]] std::chrono::milliseconds least = std::chrono::seconds(2)) {
#if defined(__SANITIZE_ADDRESS__)
  return std::max<std::chrono::milliseconds>(least, 40 * control);
#else
  return plain;
#endif
}

}  // namespace testing_support
