// What the framework put into this process's own environment for the toolkit and the engine.
#pragma once

#include <string>
#include <vector>

namespace fw {

// The variables the framework set for this process (rendering settings without a GPU). The
// engine's processes inherit them; a program this process starts for the user leaves them
// out (fw::proc::SpawnOptions::unset), so it runs as it would without the shell.
std::vector<std::string> own_environment_variables();

}  // namespace fw
