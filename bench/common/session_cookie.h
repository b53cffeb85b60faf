// A signed-in cookie store for the shell, as an earlier run that signed in leaves it.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace bench {

// Writes `path` as the engine's SQLite cookie store holding one session cookie for `host`,
// valid for 30 days, as the service's sign-in sets it.
std::expected<void, std::string> write_session_cookie(const std::filesystem::path& path, const std::string& host,
                                                      const std::string& token);

}  // namespace bench
