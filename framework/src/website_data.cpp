#include "fw/website_data.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string_view>
#include <vector>

#include "fw/process.h"

namespace fw {
namespace {

// Enough for the engine to make a cookie store and its journal: a disk with less room left
// would lose the next sign-in.
constexpr std::size_t kTrialWriteBytes = 64 * 1024;

std::string reason(std::string_view what, int error) { return std::string(what) + ": " + std::strerror(error); }

using Fd = proc::UniqueFd;

// Why an existing path that could not be opened as a folder is no folder of ours.
std::string describe_unusable(const std::filesystem::path& folder, int open_error) {
  struct stat seen {};
  if (::lstat(folder.c_str(), &seen) == 0) {
    if (S_ISLNK(seen.st_mode)) return "is a symbolic link, not a folder";
    if (!S_ISDIR(seen.st_mode)) return "is not a folder";
    if (seen.st_uid != ::geteuid()) return "belongs to another user";
  }
  return reason("cannot be opened", open_error);
}

// An SQLite file the engine could not open: what the library says when it reads it as a
// database and checks its pages. Errors that say nothing of the file (busy, a hot journal it
// may not replay from here, no memory) leave it alone.
bool is_damaged_database(const std::filesystem::path& file) {
  sqlite3* db = nullptr;
  int code = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW, nullptr);
  bool damaged = false;
  if (code == SQLITE_OK) {
    sqlite3_busy_timeout(db, 250);
    sqlite3_stmt* check = nullptr;
    code = sqlite3_prepare_v2(db, "PRAGMA quick_check(1)", -1, &check, nullptr);
    if (code == SQLITE_OK) {
      code = sqlite3_step(check);
      if (code == SQLITE_ROW) {
        const auto* verdict = reinterpret_cast<const char*>(sqlite3_column_text(check, 0));
        damaged = verdict == nullptr || std::string_view(verdict) != "ok";
        code = SQLITE_OK;
      }
    }
    sqlite3_finalize(check);
  }
  sqlite3_close(db);
  const int primary = code & 0xff;
  return damaged || primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

std::string utc_stamp() {
  std::time_t now = std::time(nullptr);
  std::tm parts{};
  gmtime_r(&now, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &parts);
  return text;
}

bool exists_no_follow(const std::filesystem::path& path) {
  struct stat seen {};
  return ::lstat(path.c_str(), &seen) == 0;
}

// A trial file written and removed again; the error is the system's.
std::expected<void, int> trial_write(const std::filesystem::path& folder) {
  std::string trial = (folder / ".write-check-XXXXXX").string();
  Fd fd(::mkostemp(trial.data(), O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(errno);
  static const std::string zeros(kTrialWriteBytes, '\0');
  std::size_t written = 0;
  int error = 0;
  while (written < zeros.size()) {
    ssize_t n = ::write(fd.get(), zeros.data() + written, zeros.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? errno : ENOSPC;
      break;
    }
    written += static_cast<std::size_t>(n);
  }
  ::unlink(trial.c_str());
  if (error != 0) return std::unexpected(error);
  return {};
}

// Only the newest copy set aside is kept: a store that keeps being damaged must not fill the
// disk. Files, links and pipes of older copies go; a folder is removed only when empty, since
// what is in it was never the shell's.
void remove_older_copies(const std::filesystem::path& data_folder, const std::string& newest) {
  const std::string prefix = std::string(kCookieStoreFile) + ".corrupt-";
  std::error_code error;
  std::vector<std::filesystem::path> older;
  for (const auto& entry : std::filesystem::directory_iterator(data_folder, error)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(prefix)) continue;
    const bool newest_or_its_journal = name == newest || name == newest + "-journal" || name == newest + "-wal" ||
                                       name == newest + "-shm";
    if (newest_or_its_journal) continue;
    older.push_back(entry.path());
  }
  for (const auto& path : older) {
    if (::unlink(path.c_str()) != 0 && errno == EISDIR) ::rmdir(path.c_str());
  }
}

}  // namespace

std::expected<void, std::string> make_private_folder(const std::filesystem::path& folder) {
  // Parents made here are the user's alone as well; existing ones are left as they are.
  if (folder.has_parent_path() && g_mkdir_with_parents(folder.parent_path().c_str(), 0700) != 0) {
    return std::unexpected(reason("cannot be created", errno));
  }
  // mkdir never follows a link at the last step: a link there stays as it is.
  const bool created = ::mkdir(folder.c_str(), 0700) == 0;
  if (!created && errno != EEXIST) return std::unexpected(reason("cannot be created", errno));
  Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(describe_unusable(folder, errno));
  struct stat opened {};
  if (::fstat(fd.get(), &opened) != 0) return std::unexpected(reason("cannot be read", errno));
  if (!S_ISDIR(opened.st_mode)) return std::unexpected("is not a folder");
  if (opened.st_uid != ::geteuid()) return std::unexpected("belongs to another user");
  // A folder made here is the user's alone, whatever the umask; one that was there keeps the
  // mode its owner gave it.
  if (created && (opened.st_mode & 07777) != 0700 && ::fchmod(fd.get(), 0700) != 0) {
    return std::unexpected(reason("cannot be made private", errno));
  }
  return {};
}

std::expected<std::optional<SetAsideStore>, std::string> set_aside_damaged_cookie_store(
    const std::filesystem::path& data_folder) {
  const std::filesystem::path store = data_folder / kCookieStoreFile;
  struct stat seen {};
  if (::lstat(store.c_str(), &seen) != 0) return std::nullopt;
  if (S_ISREG(seen.st_mode) && !is_damaged_database(store)) return std::nullopt;
  const std::string was = S_ISREG(seen.st_mode)    ? "was damaged"
                          : S_ISLNK(seen.st_mode)  ? "was a symbolic link, not a file"
                          : S_ISDIR(seen.st_mode)  ? "was a folder, not a file"
                          : S_ISFIFO(seen.st_mode) ? "was a named pipe, not a file"
                          : S_ISSOCK(seen.st_mode) ? "was a socket, not a file"
                                                   : "was a device, not a file";
  std::filesystem::path aside = store.string() + ".corrupt-" + utc_stamp();
  for (int n = 2; exists_no_follow(aside); ++n) aside = store.string() + ".corrupt-" + utc_stamp() + "-" + std::to_string(n);
  // The journal goes with it: replayed into the fresh store, it would damage that one too.
  for (const char* sidecar : {"-journal", "-wal", "-shm"}) {
    const std::filesystem::path from = store.string() + sidecar;
    if (exists_no_follow(from)) ::rename(from.c_str(), (aside.string() + sidecar).c_str());
  }
  if (::rename(store.c_str(), aside.c_str()) != 0) {
    return std::unexpected(reason("is" + was.substr(3) + " and cannot be moved aside", errno));
  }
  remove_older_copies(data_folder, aside.filename().string());
  return SetAsideStore{aside, was};
}

WebsiteDataCheck check_website_data_folders(const std::filesystem::path& data, const std::filesystem::path& cache) {
  WebsiteDataCheck check;
  for (const auto* folder : {&data, &cache}) {
    if (auto made = make_private_folder(*folder); !made) check.problems.push_back({*folder, made.error()});
  }
  if (!check.problems.empty()) return check;

  auto aside = set_aside_damaged_cookie_store(data);
  if (!aside) {
    check.problems.push_back({data / kCookieStoreFile, aside.error()});
    return check;
  }
  check.keep_on_disk = true;
  if (*aside) {
    check.problems.push_back({data / kCookieStoreFile, (*aside)->was + "; it was moved aside to " +
                                                           (*aside)->path.filename().string() + " and a new one made"});
  }
  if (auto wrote = trial_write(data); !wrote) check.problems.push_back({data, reason("cannot be written", wrote.error())});
  return check;
}

}  // namespace fw
