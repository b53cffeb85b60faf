// The shell's own files on disk: the website data folders that keep the sign-in, and
// last-url.json. What cannot be kept is said: one line on standard error each time, and one
// desktop notice in a run, never a silent sign-out.
#pragma once

#include <atomic>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "fw/app.h"
#include "fw/website_data.h"

namespace shell {

// Registered with the application as typed state.
struct OwnFiles {
  OwnFiles(std::filesystem::path data, std::filesystem::path cache);

  // Takes the framework's check of the folders as the application is built (once the display
  // is open, so a run that cannot start makes no folder): a line on standard error for each
  // problem, and the desktop notice kept for post_pending_notice.
  void take(const fw::WebsiteDataCheck& check);

  const std::filesystem::path data_folder;
  const std::filesystem::path cache_folder;
  // False when the data folder is not the user's private folder: nothing is read from or
  // written to it, and the website data stays in memory.
  bool data_folder_usable = false;

  std::mutex notice_mutex;
  std::optional<std::pair<std::string, std::string>> pending_notice;  // title, body
  std::atomic<bool> notice_posted{false};
};

// Posts the notice kept by OwnFiles::take, once the notification plug-in is up.
void post_pending_notice(const fw::AppHandle& app);

// A write of the shell's own file failed: one line on standard error, and the run's one notice.
void report_own_file_failure(const fw::AppHandle& app, const std::filesystem::path& file, const std::string& why);

// Writes `content` next to `path`, flushes it to the disk and renames it over `path`: a crash or
// a full disk leaves the old file whole. The error names the step and the system's reason.
std::expected<void, std::string> replace_file_durably(const std::filesystem::path& path, const std::string& content);

}  // namespace shell
