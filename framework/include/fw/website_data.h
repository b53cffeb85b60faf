// The folders that keep the pages' website data. They hold the sign-in, so they are the user's
// alone, never reached through a link, and checked before the engine is given them: the engine
// itself says nothing when it cannot open or write its files.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace fw {

// The engine's cookie store in the data folder.
inline constexpr const char* kCookieStoreFile = "cookies.sqlite";

// Makes sure `folder` is a folder of this user's. A missing one is created with mode 0700 (its
// missing parents too); an existing one is opened without following a link, must be a
// directory of this user, and keeps its mode. The error says, for the user, why the folder
// cannot be used ("is a symbolic link, not a folder", "belongs to another user", ...).
std::expected<void, std::string> make_private_folder(const std::filesystem::path& folder);

struct SetAsideStore {
  std::filesystem::path path;  // where it went
  std::string was;             // what it was, for a sentence: "was damaged", "was a folder, not a file"
};

// A cookie store that is not a database the engine can open (a truncated or garbage file,
// anything but a regular file) is moved aside to `cookies.sqlite.corrupt-<UTC time>`, with its
// journal files, so that the engine makes a fresh one; older copies set aside are removed.
// Gives where it went and what it was when it moved one; none when the store is absent, sound,
// or could not be judged (busy, a journal to replay).
std::expected<std::optional<SetAsideStore>, std::string> set_aside_damaged_cookie_store(
    const std::filesystem::path& data_folder);

struct WebsiteDataProblem {
  std::filesystem::path where;
  std::string what;  // follows `where` in a sentence: "is a symbolic link, not a folder"
};

struct WebsiteDataCheck {
  // The folders may be given to Builder::website_data. False when either cannot be made the
  // user's private folder or a damaged cookie store could not be moved aside: the data is then
  // kept in memory for the run.
  bool keep_on_disk = false;
  std::vector<WebsiteDataProblem> problems;
};

// Readies both folders for Builder::website_data: makes them private, sets aside a damaged
// cookie store, and writes a trial file so that a full disk or a read-only folder is found now
// rather than lost in the engine. Problems found with `keep_on_disk` still true (a full disk)
// mean that what is there is read but new sign-ins may not last.
WebsiteDataCheck check_website_data_folders(const std::filesystem::path& data, const std::filesystem::path& cache);

}  // namespace fw
