// The update key of the test programs: the test key, whose secret half signs the packages of
// the update tests. A test empties it (before the shell starts) to stand for a build
// configured without a key.
#pragma once

#include <string_view>

namespace shell::testing {
extern std::string_view test_update_key;
}  // namespace shell::testing
