/*
 * Keeps the target records, client keys, daily query counts and vocabulary training mark in one
 * SQLite file, targets.db, inside the target folder. Database::open must come first: it yields the
 * connection, and for writers also creates the tables. The methods then prepare a short-lived
 * Statement, bind its parameters, step it and copy the columns out. SQLite failures in preparing
 * or stepping surface as StoreError, and writes that span several statements run in a transaction
 * that is rolled back on failure.
 */
#include "reco/records.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <functional>

namespace reco::detail {

namespace {

// Run on every writable open, so each statement must tolerate an existing table. IF NOT EXISTS
// leaves an old table as it is: a column added here does not appear in databases that already
// exist. In daily_counts the row with an empty target_id holds the day's total over all queries.
const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS targets (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  metadata TEXT,
  width_m REAL,
  width INTEGER NOT NULL,
  height INTEGER NOT NULL,
  rating INTEGER NOT NULL,
  image_file TEXT NOT NULL,
  created_on TEXT NOT NULL DEFAULT (datetime('now')),
  updated_on TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE TABLE IF NOT EXISTS client_keys (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  secret TEXT NOT NULL,
  created_on TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE TABLE IF NOT EXISTS daily_counts (
  day TEXT NOT NULL,
  target_id TEXT NOT NULL,
  queries INTEGER NOT NULL DEFAULT 0,
  results INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (day, target_id)
);
CREATE TABLE IF NOT EXISTS store_meta (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
)sql";

// Owns one prepared statement and finalizes it on scope exit, also when an exception passes.
// Parameters count from 1, columns from 0, as in SQLite itself. It must not outlive the connection
// it was prepared on, which it also needs for error texts.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) {
      throw StoreError(std::string("target database: ") + sqlite3_errmsg(db));
    }
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& bind(int i, const std::string& v) {
    // SQLITE_TRANSIENT makes SQLite copy the text, so a temporary such as the std::to_string
    // result in setTrainedOn may be bound.
    sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  // An absent value becomes NULL, which optText later tells apart from an empty string.
  Statement& bind(int i, const std::optional<std::string>& v) {
    if (v) return bind(i, *v);
    sqlite3_bind_null(stmt_, i);
    return *this;
  }
  Statement& bind(int i, std::int64_t v) {
    sqlite3_bind_int64(stmt_, i, v);
    return *this;
  }
  Statement& bind(int i, const std::optional<double>& v) {
    if (v) sqlite3_bind_double(stmt_, i, *v);
    else sqlite3_bind_null(stmt_, i);
    return *this;
  }
  // True when a row is ready to read, false when the statement has finished. An INSERT, UPDATE or
  // DELETE does its work in a single step and returns false; a constraint violation or a lock that
  // outlasts the busy timeout throws.
  bool step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw StoreError(std::string("target database: ") + sqlite3_errmsg(db_));
  }
  std::string text(int col) const {
    const auto* p = sqlite3_column_text(stmt_, col);
    // SQLite's pointer is valid only until the next step, hence the copy. The byte count keeps
    // embedded zero bytes; NULL reads as an empty string.
    return p ? std::string(reinterpret_cast<const char*>(p), sqlite3_column_bytes(stmt_, col)) : std::string();
  }
  std::optional<std::string> optText(int col) const {
    if (sqlite3_column_type(stmt_, col) == SQLITE_NULL) return std::nullopt;
    return text(col);
  }
  std::int64_t integer(int col) const { return sqlite3_column_int64(stmt_, col); }
  std::optional<double> optReal(int col) const {
    if (sqlite3_column_type(stmt_, col) == SQLITE_NULL) return std::nullopt;
    return sqlite3_column_double(stmt_, col);
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

void exec(sqlite3* db, const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    // Copied before the free, because the buffer belongs to SQLite and the exception needs the
    // text afterwards.
    std::string text = message ? message : "unknown error";
    sqlite3_free(message);
    throw StoreError("target database: " + text);
  }
}

// readRecord reads these columns by position: a change in the order or number here has to be made
// there too.
const char* kRecordColumns = "id, name, metadata, width_m, width, height, rating, created_on, updated_on";

TargetRecord readRecord(const Statement& s) {
  TargetRecord r;
  r.id = s.text(0);
  r.name = s.text(1);
  r.metadata = s.optText(2);
  r.widthM = s.optReal(3);
  r.width = static_cast<int>(s.integer(4));
  r.height = static_cast<int>(s.integer(5));
  r.rating = static_cast<int>(s.integer(6));
  r.createdOn = s.text(7);
  r.updatedOn = s.text(8);
  return r;
}

}  // namespace

// The v2 close tolerates statements that are still open: the connection then goes away with the
// last of them.
void Database::Closer::operator()(sqlite3* db) const { sqlite3_close_v2(db); }

// Read-only opening needs an existing file and changes nothing in it; otherwise the file is
// created if missing and brought to WAL mode with its tables in place.
Database Database::open(const std::filesystem::path& dir, bool readOnly) {
  auto path = dir / "targets.db";
  sqlite3* raw = nullptr;
  // FULLMUTEX makes SQLite serialise calls on the connection, which the Recognizer needs since
  // parallel queries share one Database.
  int flags = (readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) | SQLITE_OPEN_FULLMUTEX;
  int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  Database d;
  // SQLite may hand back a connection even when opening fails. Giving it to `d` before the check
  // closes it on the throw, after the message has been read from it.
  d.db_.reset(raw);
  if (rc != SQLITE_OK) {
    throw StoreError("cannot open " + path.string() + ": " + (raw ? sqlite3_errmsg(raw) : "out of memory"));
  }
  // Waits up to five seconds for another connection's lock before a statement fails as busy.
  sqlite3_busy_timeout(raw, 5000);
  if (!readOnly) {
    // The client keys' secrets live here: readable by the folder's owner only.
    ::chmod(path.c_str(), 0600);
    // With write-ahead logging, readers carry on while another process writes.
    exec(raw, "PRAGMA journal_mode=WAL;");
    exec(raw, kSchema);
  }
  return d;
}

bool Database::hasTarget(const std::string& id) const {
  Statement s(db_.get(), "SELECT 1 FROM targets WHERE id = ?");
  return s.bind(1, id).step();
}

std::optional<TargetRecord> Database::target(const std::string& id) const {
  Statement s(db_.get(), (std::string("SELECT ") + kRecordColumns + " FROM targets WHERE id = ?").c_str());
  if (!s.bind(1, id).step()) return std::nullopt;
  return readRecord(s);
}

std::vector<TargetRecord> Database::listTargets() const {
  Statement s(db_.get(), (std::string("SELECT ") + kRecordColumns + " FROM targets ORDER BY created_on, id").c_str());
  std::vector<TargetRecord> out;
  while (s.step()) out.push_back(readRecord(s));
  return out;
}

// Stores all records or none: a duplicate id breaks the primary key and undoes the rows before it
// as well. imageFiles runs parallel to records and must have at least as many entries. Both
// timestamps come from the table's defaults; those in the records are ignored.
void Database::insertTargets(const std::vector<TargetRecord>& records, const std::vector<std::string>& imageFiles) {
  // IMMEDIATE takes the write lock at once, so waiting for another writer happens here and not
  // halfway through. It stands outside the try because a failed BEGIN leaves nothing to roll back.
  exec(db_.get(), "BEGIN IMMEDIATE");
  try {
    for (std::size_t i = 0; i < records.size(); ++i) {
      const auto& r = records[i];
      Statement s(db_.get(),
                  "INSERT INTO targets (id, name, metadata, width_m, width, height, rating, image_file) "
                  "VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
      s.bind(1, r.id).bind(2, r.name).bind(3, r.metadata).bind(4, r.widthM);
      s.bind(5, std::int64_t{r.width}).bind(6, std::int64_t{r.height}).bind(7, std::int64_t{r.rating});
      s.bind(8, imageFiles[i]).step();
    }
    exec(db_.get(), "COMMIT");
  } catch (...) {
    // Called directly and not through exec: a failing ROLLBACK must not throw and replace the
    // original error.
    sqlite3_exec(db_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

std::optional<std::string> Database::imageFileOf(const std::string& id) const {
  Statement s(db_.get(), "SELECT image_file FROM targets WHERE id = ?");
  if (!s.bind(1, id).step()) return std::nullopt;
  return s.text(0);
}

// An unknown id is no error. The target's rows in daily_counts stay, since nothing links the
// tables.
void Database::deleteTarget(const std::string& id) {
  Statement s(db_.get(), "DELETE FROM targets WHERE id = ?");
  s.bind(1, id).step();
}

// nullopt clears the metadata. True means the id exists, even when the new text equals the old,
// because SQLite counts the rows matched by the WHERE clause.
bool Database::setMetadata(const std::string& id, const std::optional<std::string>& metadata) {
  Statement s(db_.get(), "UPDATE targets SET metadata = ?, updated_on = datetime('now') WHERE id = ?");
  s.bind(1, metadata).bind(2, id).step();
  return sqlite3_changes(db_.get()) > 0;
}

// 0 stands both for a mark that was never set and for a value that does not parse as a number; a
// database error still throws.
std::uint64_t Database::trainedOn() const {
  Statement s(db_.get(), "SELECT value FROM store_meta WHERE key = 'vocabulary_trained_on'");
  if (!s.step()) return 0;
  try {
    return std::stoull(s.text(0));
  } catch (const std::exception&) {
    return 0;
  }
}

// Written as text because the value column is TEXT; REPLACE keeps a single row for the key.
void Database::setTrainedOn(std::uint64_t descriptors) {
  Statement s(db_.get(), "INSERT OR REPLACE INTO store_meta (key, value) VALUES ('vocabulary_trained_on', ?)");
  s.bind(1, std::to_string(descriptors)).step();
}

// Adds one query to the day's total row and, when a target was recognised, to that target's row,
// both in one transaction so that they agree. Three queries on a day, one naming A, one naming B
// and one nothing, leave the total at 3 queries and 2 results, and A and B at 1 and 1 each.
void Database::count(const std::string& day, const std::optional<std::string>& resultTargetId) {
  exec(db_.get(), "BEGIN IMMEDIATE");
  try {
    // The first query of a day inserts the row; later ones hit the primary key and add to it.
    // excluded.results is the value this insert brought, 1 or 0.
    Statement all(db_.get(),
                  "INSERT INTO daily_counts (day, target_id, queries, results) VALUES (?, '', 1, ?) "
                  "ON CONFLICT (day, target_id) DO UPDATE SET queries = queries + 1, results = results + excluded.results");
    all.bind(1, day).bind(2, std::int64_t{resultTargetId ? 1 : 0}).step();
    if (resultTargetId) {
      Statement one(db_.get(),
                    "INSERT INTO daily_counts (day, target_id, queries, results) VALUES (?, ?, 1, 1) "
                    "ON CONFLICT (day, target_id) DO UPDATE SET queries = queries + 1, results = results + 1");
      one.bind(1, day).bind(2, *resultTargetId).step();
    }
    exec(db_.get(), "COMMIT");
  } catch (...) {
    sqlite3_exec(db_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

// Both ends are included. Days are compared as text, so they need a form that sorts by date, such
// as 2024-03-09. Days without queries have no rows, and the total comes first within its day
// because the empty target_id sorts before others.
std::vector<DayCount> Database::counts(const std::string& fromDay, const std::string& toDay) const {
  Statement s(db_.get(),
              "SELECT day, target_id, queries, results FROM daily_counts WHERE day >= ? AND day <= ? "
              "ORDER BY day, target_id");
  s.bind(1, fromDay).bind(2, toDay);
  std::vector<DayCount> out;
  while (s.step()) out.push_back({s.text(0), s.text(1), s.integer(2), s.integer(3)});
  return out;
}

// An id already in use throws StoreError and leaves the existing key untouched.
void Database::insertClientKey(const std::string& id, const std::string& name, const std::string& secret) {
  Statement s(db_.get(), "INSERT INTO client_keys (id, name, secret) VALUES (?, ?, ?)");
  s.bind(1, id).bind(2, name).bind(3, secret).step();
}

// The secret is left out of the columns on purpose of the listing; clientKeySecret is the one
// method that reads it.
std::vector<ClientKey> Database::listClientKeys() const {
  Statement s(db_.get(), "SELECT id, name, created_on FROM client_keys ORDER BY created_on, id");
  std::vector<ClientKey> out;
  while (s.step()) out.push_back({s.text(0), s.text(1), s.text(2)});
  return out;
}

bool Database::deleteClientKey(const std::string& id) {
  Statement s(db_.get(), "DELETE FROM client_keys WHERE id = ?");
  s.bind(1, id).step();
  // The change count belongs to the connection's latest write, so it has to be read right after
  // the step. False means no key had this id.
  return sqlite3_changes(db_.get()) > 0;
}

// nullopt means the id is unknown; the column is NOT NULL, so an existing key always yields a
// text.
std::optional<std::string> Database::clientKeySecret(const std::string& id) const {
  Statement s(db_.get(), "SELECT secret FROM client_keys WHERE id = ?");
  if (!s.bind(1, id).step()) return std::nullopt;
  return s.text(0);
}

}  // namespace reco::detail
