// How this machine renders web content, decided once for the process: with a GPU the engine
// composites on it; without one every webview paints on the CPU, and the toolkit and the engine
// are told so before they start, so neither loads a software GL that nothing would use.
#pragma once

#include <string>
#include <vector>

// The engine's settings object, as its headers name it.
typedef struct _WebKitSettings WebKitSettings;

namespace fw::detail {

// True where a GPU shows itself as a DRM render node.
bool has_gpu();

// Gives a new webview's own settings the rendering policy of this machine: without a GPU the
// engine's compositing runs on a software GL and its first frame of a page can come seconds
// after the page has loaded, so every webview paints without it there.
void apply_rendering_policy(WebKitSettings* settings);

// Without a GPU, turns GL off for the toolkit and compositing off for the engine through their
// environment variables, unless the user set them. Call before the toolkit starts and before
// this process starts threads of its own: the variables are set in this process's environment.
void prepare_rendering_environment();

// The variables prepare_rendering_environment set. The engine's own processes inherit them;
// programs this process starts itself or opens for the user leave them out, so they run as
// they would without the shell.
std::vector<std::string> own_rendering_variables();

}  // namespace fw::detail
