#include "config/own_files.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "fw/notify.h"
#include "fw/website_data.h"

namespace shell {
namespace {

std::string failed(const char* step, int error) { return std::string(step) + ": " + std::strerror(error); }

// How the notice names a place: the user knows the folders by what they are for.
std::string role_of(const fw::WebsiteDataProblem& problem, const std::filesystem::path& data,
                    const std::filesystem::path& cache) {
  if (problem.where == data) return "its data folder";
  if (problem.where == cache) return "its cache folder";
  return "its cookie store";
}

// At most one notice in a run, posted without waiting: the notification service is a peer
// that may be slow to answer.
void post_once(OwnFiles& own, std::string title, std::string body) {
  if (own.notice_posted.exchange(true)) return;
  fw::post_notification(title, std::move(body), [title](std::expected<void, std::string> posted) {
    if (!posted) std::fprintf(stderr, "shell: could not post the notice \"%s\": %s\n", title.c_str(), posted.error().c_str());
  });
}

}  // namespace

OwnFiles::OwnFiles(std::filesystem::path data, std::filesystem::path cache)
    : data_folder(std::move(data)), cache_folder(std::move(cache)) {
  // Under a file-size limit the first long write would end the program (SIGXFSZ); ignored, that
  // write fails instead and is reported like a full disk. The engine's processes inherit it.
  std::signal(SIGXFSZ, SIG_IGN);
}

void OwnFiles::take(const fw::WebsiteDataCheck& check) {
  data_folder_usable = check.keep_on_disk || fw::make_private_folder(data_folder).has_value();
  const char* consequence = check.keep_on_disk ? "" : "; the sign-in is kept in memory for this run only";
  for (const auto& problem : check.problems) {
    std::fprintf(stderr, "shell: cannot keep the sign-in: %s %s%s\n", problem.where.c_str(), problem.what.c_str(),
                 consequence);
  }
  if (check.problems.empty()) return;
  const auto& first = check.problems.front();
  std::lock_guard lock(notice_mutex);
  pending_notice.emplace("Brannowick cannot keep you signed in: " + role_of(first, data_folder, cache_folder) + " " + first.what,
                         first.where.string() + (check.keep_on_disk ? "" : "\nYou stay signed in until Brannowick ends."));
}

void post_pending_notice(const fw::AppHandle& app) {
  auto* own = app.try_state<OwnFiles>();
  if (!own) return;
  std::optional<std::pair<std::string, std::string>> notice;
  {
    std::lock_guard lock(own->notice_mutex);
    notice = std::exchange(own->pending_notice, std::nullopt);
  }
  if (notice) post_once(*own, std::move(notice->first), std::move(notice->second));
}

void report_own_file_failure(const fw::AppHandle& app, const std::filesystem::path& file, const std::string& why) {
  std::fprintf(stderr, "shell: could not save %s: %s\n", file.c_str(), why.c_str());
  if (auto* own = app.try_state<OwnFiles>()) {
    post_once(*own, "Brannowick cannot keep your last page: " + why, file.string());
  }
}

std::expected<void, std::string> replace_file_durably(const std::filesystem::path& path, const std::string& content) {
  std::string temporary = (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
  int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(failed("could not create a file beside it", errno));
  auto give_up = [&](const char* step, int error) {
    if (fd >= 0) ::close(fd);
    ::unlink(temporary.c_str());
    return std::unexpected(failed(step, error));
  };
  std::size_t written = 0;
  while (written < content.size()) {
    ssize_t n = ::write(fd, content.data() + written, content.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return give_up("could not write it", errno);
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return give_up("could not flush it to the disk", errno);
  int closed = ::close(fd);
  fd = -1;
  if (closed != 0) return give_up("could not write it", errno);
  if (::rename(temporary.c_str(), path.c_str()) != 0) return give_up("could not put it in place", errno);
  // The new name reaches the disk too; should this fail, the old or the new file is whole.
  if (int folder = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); folder >= 0) {
    (void)::fsync(folder);
    ::close(folder);
  }
  return {};
}

}  // namespace shell
