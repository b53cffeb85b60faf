/*
 * Creates a SQLite cookie table at the given path and inserts one row, a cookie named session.
 * Opening, creating, preparing and inserting run in that order, and the first failure returns
 * SQLite's message with the path.
 */
#include "session_cookie.h"

#include <sqlite3.h>

#include <chrono>
#include <memory>

namespace bench {
namespace {

// The table the engine's network process keeps its cookies in (the Mozilla layout); expiry
// and lastAccessed are in seconds since the epoch.
constexpr const char* kSchema =
    "CREATE TABLE moz_cookies (id INTEGER PRIMARY KEY, name TEXT, value TEXT, host TEXT, path TEXT, "
    "expiry INTEGER, lastAccessed INTEGER, isSecure INTEGER, isHttpOnly INTEGER, sameSite INTEGER);";

// The trailing 0, 1, 0 are isSecure, isHttpOnly and sameSite: the cookie may travel over plain
// HTTP but is hidden from scripts.
constexpr const char* kInsert =
    "INSERT INTO moz_cookies (name, value, host, path, expiry, lastAccessed, isSecure, isHttpOnly, sameSite) "
    "VALUES ('session', ?1, ?2, '/', ?3, ?4, 0, 1, 0);";

constexpr std::chrono::seconds kCookieLife = std::chrono::hours(24 * 30);

struct CloseDatabase {
  void operator()(sqlite3* database) const { sqlite3_close(database); }
};
struct FinalizeStatement {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};

}  // namespace

std::expected<void, std::string> write_session_cookie(const std::filesystem::path& path, const std::string& host,
                                                      const std::string& token) {
  // A folder that cannot be created shows up as the failed open below.
  std::error_code ignored;
  std::filesystem::create_directories(path.parent_path(), ignored);
  sqlite3* opened = nullptr;
  const int open_result = sqlite3_open(path.c_str(), &opened);
  // Takes the handle before the result is checked, because a failed open usually still yields one,
  // which holds the error message and must be closed.
  std::unique_ptr<sqlite3, CloseDatabase> database(opened);
  auto failed = [&](const char* what) {
    return std::unexpected(std::string(what) + " " + path.string() + ": " + sqlite3_errmsg(database.get()));
  };
  if (open_result != SQLITE_OK) return failed("cannot open");
  // Fails if the file already has this table, so `path` should name a new store.
  if (sqlite3_exec(database.get(), kSchema, nullptr, nullptr, nullptr) != SQLITE_OK) return failed("cannot create");
  sqlite3_stmt* prepared = nullptr;
  if (sqlite3_prepare_v2(database.get(), kInsert, -1, &prepared, nullptr) != SQLITE_OK) return failed("cannot prepare");
  // Declared after `database` and so finalized before it closes; sqlite3_close refuses while a
  // statement is still open.
  std::unique_ptr<sqlite3_stmt, FinalizeStatement> insert(prepared);
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  sqlite3_bind_text(insert.get(), 1, token.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(insert.get(), 2, host.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_int64(insert.get(), 3, (now + kCookieLife).count());
  sqlite3_bind_int64(insert.get(), 4, now.count());
  // An INSERT returns no rows, so success is SQLITE_DONE, not SQLITE_OK.
  if (sqlite3_step(insert.get()) != SQLITE_DONE) return failed("cannot write");
  return {};
}

}  // namespace bench
