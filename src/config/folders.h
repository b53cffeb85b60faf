// Where the shell keeps its files: its own (last-url.json), the website data of its pages, and
// the engine's caches.
#pragma once

#include <filesystem>
#include <string_view>

#include "config/config.h"

namespace shell {

// The user's home folder: HOME when it is set and not empty, else the user database's entry,
// read afresh at each call; empty when neither names one. Every per-user folder of the shell
// and of the Bridge starts here, so that they agree where HOME is missing.
std::filesystem::path home_folder();

// The user data folder when one is configured, else the per-user configuration folder joined
// with the application's identifier. Without HOME or XDG variables the user database names the
// home folder; it is never a folder that every user shares. A link to a folder of the user's
// own gives that folder.
std::filesystem::path shell_data_folder(const ShellConfig& config, std::string_view identifier);

// The per-user cache folder joined with the application's identifier.
std::filesystem::path shell_cache_folder(std::string_view identifier);

}  // namespace shell
