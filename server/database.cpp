/*
 * Keeps minimum app versions, push tokens and announcements behind one SQLite connection. Opening
 * a store configures the connection and then brings the schema up to date, so the other methods
 * can assume that their tables exist. Each of those methods takes the one mutex before it touches
 * the connection, and a Statement made after the lock is destroyed before the lock is released.
 */
#include "server/database.h"

#include <sqlite3.h>

#include "server/sqlite_statement.h"

#include <array>
#include <cctype>
#include <limits>
#include <mutex>
#include <string_view>

namespace server {
namespace {

// Migration N brings the schema from version N-1 to N. Append new ones; never edit a shipped one.
constexpr std::array<std::string_view, Database::schemaVersion> kMigrations = {
    R"sql(
CREATE TABLE versions (
  platform   TEXT PRIMARY KEY,
  version    TEXT NOT NULL,
  updated_on TEXT NOT NULL
);
CREATE TABLE push_tokens (
  token         TEXT PRIMARY KEY,
  platform      TEXT NOT NULL,
  registered_on TEXT NOT NULL,
  updated_on    TEXT NOT NULL
);
CREATE TABLE announcements (
  id            INTEGER PRIMARY KEY AUTOINCREMENT,
  title         TEXT,
  content       TEXT,
  thumbnail     TEXT,
  content_image TEXT,
  created_on    TEXT NOT NULL,
  published     INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX announcements_feed_order ON announcements (created_on DESC, id DESC);
)sql",
    // The operator studio: accounts, their sessions (only a hash of the cookie is kept) and the
    // log of every change with who made it.
    R"sql(
CREATE TABLE studio_users (
  id            INTEGER PRIMARY KEY AUTOINCREMENT,
  name          TEXT NOT NULL UNIQUE,
  password_hash TEXT NOT NULL,
  created_on    TEXT NOT NULL
);
CREATE TABLE studio_sessions (
  token_hash  TEXT PRIMARY KEY,
  user_id     INTEGER NOT NULL REFERENCES studio_users (id) ON DELETE CASCADE,
  csrf_token  TEXT NOT NULL,
  created_at  INTEGER NOT NULL,
  last_seen   INTEGER NOT NULL
);
CREATE TABLE studio_audit (
  id        INTEGER PRIMARY KEY AUTOINCREMENT,
  at        TEXT NOT NULL,
  user_name TEXT NOT NULL,
  action    TEXT NOT NULL,
  detail    TEXT NOT NULL
);
)sql",
};

// SQL text spliced into statements rather than bound, because SQLite must evaluate it. It yields
// UTC in a fixed-width form whose text order is also time order, as the ORDER BY clauses need.
// Rows written within one second tie, hence their second sort key.
constexpr const char* kNow = "strftime('%Y-%m-%d %H:%M:%S', 'now')";

// Runs SQL whose rows are not needed; the text may hold several statements, as the migrations do.
// Statements before a failing one stay done unless the caller rolls back.
void exec(sqlite3* db, const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    std::string text = message ? message : sqlite3_errmsg(db);
    sqlite3_free(message);
    throw DatabaseError("database: " + text);
  }
}

int userVersion(sqlite3* db) {
  Statement stmt(db, "PRAGMA user_version");
  return stmt.step() ? static_cast<int>(stmt.integer(0)) : 0;
}

// Applies one migration per pass until the file is at schemaVersion. A fresh file takes three
// passes: version 0 runs kMigrations[0] and becomes 1, version 1 runs kMigrations[1] and becomes
// 2, and the third finds nothing to do. The version is read again each time because another
// process may have migrated between two transactions.
void migrate(sqlite3* db) {
  for (;;) {
    // IMMEDIATE takes the write lock before reading the version, so two processes opening a
    // fresh file at once cannot both apply the same migration.
    exec(db, "BEGIN IMMEDIATE");
    try {
      int version = userVersion(db);
      if (version > Database::schemaVersion) {
        throw DatabaseError("database: schema version " + std::to_string(version) +
                            " is newer than this qiro-server (" + std::to_string(Database::schemaVersion) + ")");
      }
      if (version == Database::schemaVersion) {
        exec(db, "COMMIT");
        return;
      }
      exec(db, std::string(kMigrations[static_cast<std::size_t>(version)]).c_str());
      // The pragma takes no bound parameters; the number is our own constant.
      exec(db, ("PRAGMA user_version = " + std::to_string(version + 1)).c_str());
      // Tables and version number are committed together, so a failed step leaves the file at its
      // former version.
      exec(db, "COMMIT");
    } catch (...) {
      // Called directly rather than through exec(), so that a failing ROLLBACK cannot replace the
      // exception being rethrown.
      sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
      throw;
    }
  }
}

}  // namespace

std::string maskToken(const std::string& token) {
  if (token.size() < 16) return "…";
  return token.substr(0, 4) + "…";
}

// Counts the digits of the current number and starts again at each period. "1..2" and ".1" fail at
// a period with no digits before it; "1." and "" fail at the final check.
bool isValidVersion(const std::string& version) {
  std::size_t digits = 0;
  for (char c : version) {
    if (c == '.') {
      if (digits == 0) return false;
      digits = 0;
    } else if (c >= '0' && c <= '9') {
      if (++digits > 9) return false;  // keeps every number within a 32-bit integer
    } else {
      return false;
    }
  }
  return digits > 0;
}

bool isValidPlatformName(const std::string& platform) {
  if (platform.empty() || platform.size() > 32) return false;
  // The bytes are read as unsigned because std::isalnum is undefined for negative values other
  // than EOF, which a signed char can hold.
  for (unsigned char c : platform) {
    if (!std::isalnum(c) && c != '_' && c != '-') return false;
  }
  return true;
}

// Owns the connection and the mutex that guards it. If open() throws, this destructor still closes
// the handle; closing a null one does nothing.
struct Database::Impl {
  sqlite3* db = nullptr;
  std::mutex mutex;
  ~Impl() { sqlite3_close_v2(db); }
};

Database::Database(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Database::~Database() = default;

std::unique_ptr<Database> Database::open(const std::string& path) {
  auto impl = std::make_unique<Impl>();
  // NOMUTEX turns off SQLite's own locking of the connection, so two threads must not use it at
  // once; Impl::mutex sees to that.
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  if (sqlite3_open_v2(path.c_str(), &impl->db, flags, nullptr) != SQLITE_OK) {
    std::string message = impl->db ? sqlite3_errmsg(impl->db) : "out of memory";
    throw DatabaseError("database: cannot open " + path + ": " + message);
  }
  sqlite3_extended_result_codes(impl->db, 1);
  // The admin command line writes while a server holds the file open: wait for its lock a while.
  sqlite3_busy_timeout(impl->db, 5000);
  // Must follow the busy timeout, so that BEGIN IMMEDIATE waits for another process's lock instead
  // of failing at once.
  migrate(impl->db);
  return std::unique_ptr<Database>(new Database(std::move(impl)));
}

int Database::currentSchemaVersion() {
  std::lock_guard lock(impl_->mutex);
  return userVersion(impl_->db);
}

void Database::setVersion(const std::string& platform, const std::string& version) {
  if (!isValidPlatformName(platform)) throw DatabaseError("invalid platform name");
  if (!isValidVersion(version)) throw DatabaseError("invalid version (expected numbers separated by '.', e.g. 1.2.0)");
  std::lock_guard lock(impl_->mutex);
  Statement stmt(impl_->db, std::string("INSERT INTO versions (platform, version, updated_on) VALUES (?1, ?2, ") +
                                kNow + ") ON CONFLICT (platform) DO UPDATE SET version = excluded.version, " +
                                "updated_on = excluded.updated_on");
  stmt.bind(1, platform).bind(2, version).run();
}

std::map<std::string, std::string> Database::versions() {
  std::lock_guard lock(impl_->mutex);
  Statement stmt(impl_->db, "SELECT platform, version FROM versions ORDER BY platform");
  std::map<std::string, std::string> out;
  while (stmt.step()) out[stmt.text(0)] = stmt.text(1);
  return out;
}

std::int64_t Database::addAnnouncement(const NewAnnouncement& a) {
  std::lock_guard lock(impl_->mutex);
  Statement stmt(impl_->db, std::string("INSERT INTO announcements "
                                        "(title, content, thumbnail, content_image, created_on, published) "
                                        "VALUES (?1, ?2, ?3, ?4, ") +
                                kNow + ", ?5)");
  stmt.bind(1, a.title).bind(2, a.content).bind(3, a.thumbnail).bind(4, a.contentImage);
  stmt.bind(5, std::int64_t{a.published}).run();
  // SQLite keeps this id per connection, so it must be read before the mutex lets another insert
  // in.
  std::int64_t id = sqlite3_last_insert_rowid(impl_->db);
  if (id > std::numeric_limits<std::int32_t>::max()) {
    // The app reads ids as 32-bit integers; a larger one would spoil the whole feed.
    Statement undo(impl_->db, "DELETE FROM announcements WHERE id = ?1");
    undo.bind(1, id).run();
    throw DatabaseError("announcement ids are exhausted (the app reads them as 32-bit integers)");
  }
  return id;
}

// Reads by column position, so a SELECT with another column order would fill the wrong fields. The
// statement must already stand on a row.
Announcement readAnnouncement(Statement& row) {
  Announcement a;
  a.id = row.integer(0);
  a.title = row.optionalText(1);
  a.content = row.optionalText(2);
  a.thumbnail = row.optionalText(3);
  a.contentImage = row.optionalText(4);
  a.createdOn = row.text(5);
  a.published = static_cast<int>(row.integer(6));
  return a;
}

std::vector<Announcement> Database::listAnnouncements() {
  std::lock_guard lock(impl_->mutex);
  Statement stmt(impl_->db,
                 "SELECT id, title, content, thumbnail, content_image, created_on, published "
                 "FROM announcements ORDER BY created_on DESC, id DESC");
  std::vector<Announcement> out;
  while (stmt.step()) out.push_back(readAnnouncement(stmt));
  return out;
}

bool Database::setPublished(std::int64_t id, bool published) {
  std::lock_guard lock(impl_->mutex);
  Statement stmt(impl_->db, "UPDATE announcements SET published = ?1 WHERE id = ?2");
  stmt.bind(1, std::int64_t{published ? 1 : 0}).bind(2, id).run();
  // SQLite counts matched rows even when the value stays the same, so publishing an already
  // published announcement returns true.
  return sqlite3_changes(impl_->db) > 0;
}

void Database::clearAnnouncements() {
  std::lock_guard lock(impl_->mutex);
  // AUTOINCREMENT remembers the highest id used, so numbering goes on after a clear: once ids 1 to
  // 4 are gone, the next is 5.
  Statement stmt(impl_->db, "DELETE FROM announcements");
  stmt.run();
}

void Database::registerPushToken(const std::string& token, const std::string& platform) {
  std::lock_guard lock(impl_->mutex);
  // The update leaves registered_on alone, so a known token keeps its first date and its place in
  // listPushTokens().
  Statement stmt(impl_->db, std::string("INSERT INTO push_tokens (token, platform, registered_on, updated_on) "
                                        "VALUES (?1, ?2, ") +
                                kNow + ", " + kNow +
                                ") ON CONFLICT (token) DO UPDATE SET platform = excluded.platform, "
                                "updated_on = excluded.updated_on");
  stmt.bind(1, token).bind(2, platform).run();
}

std::vector<PushTokenRow> Database::listPushTokens() {
  std::lock_guard lock(impl_->mutex);
  Statement stmt(impl_->db,
                 "SELECT token, platform, registered_on, updated_on FROM push_tokens "
                 "ORDER BY registered_on, rowid");
  std::vector<PushTokenRow> out;
  while (stmt.step()) {
    PushTokenRow row;
    std::string token = stmt.text(0);
    row.maskedToken = maskToken(token);
    row.tokenLength = token.size();
    row.platform = stmt.text(1);
    row.registeredOn = stmt.text(2);
    row.updatedOn = stmt.text(3);
    out.push_back(std::move(row));
  }
  return out;
}

// The mutex is held while `use` runs and is not recursive, so `use` must not call other methods of
// this Database. An exception from `use` passes through and releases the lock.
void Database::withConnection(const std::function<void(sqlite3*)>& use) {
  std::lock_guard lock(impl_->mutex);
  use(impl_->db);
}

bool Database::hasPushToken(const std::string& token) {
  std::lock_guard lock(impl_->mutex);
  Statement stmt(impl_->db, "SELECT 1 FROM push_tokens WHERE token = ?1");
  stmt.bind(1, token);
  return stmt.step();
}

}  // namespace server
