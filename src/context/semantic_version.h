// The program's own version is read with the same semantic-version rules the updater compares by.
#pragma once

#include "updates/semantic_version.h"

namespace shell {

using updates::SemanticVersion;
using updates::parse_semantic_version;

}  // namespace shell
