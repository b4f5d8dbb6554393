/*
 * Reads and writes accounts, sessions, the audit log and single announcements as SQL on the shared
 * database. Each method runs a lambda through withConnection, binds its arguments as parameters
 * and carries any result out through a local captured by reference. Methods that report success
 * take it from sqlite3_changes, and single-row lookups return an empty optional when no row
 * matches. Hashing and session lifetimes are the caller's part: these methods receive digests and
 * cutoff times ready-made.
 */
#include "server/studio/store.h"

#include <cctype>

#include "server/sqlite_statement.h"

namespace server::studio {
namespace {

// An SQL expression that is spliced into the statement text; bound as a parameter it would be
// stored as these characters instead of the time.
constexpr const char* kNow = "strftime('%Y-%m-%d %H:%M:%S', 'now')";

}  // namespace

bool isValidUserName(const std::string& name) {
  if (name.empty() || name.size() > 64) return false;
  // Taken as unsigned char because std::isalnum is undefined for negative values, which bytes
  // above 0x7f are where char is signed.
  for (unsigned char c : name) {
    if (!std::isalnum(c) && c != '.' && c != '_' && c != '-' && c != '@') return false;
  }
  return true;
}

bool Store::addUser(const std::string& name, const std::string& passwordHash) {
  bool added = false;
  db_.withConnection([&](sqlite3* db) {
    Statement stmt(db, std::string("INSERT INTO studio_users (name, password_hash, created_on) VALUES (?1, ?2, ") +
                           kNow + ") ON CONFLICT (name) DO NOTHING");
    stmt.bind(1, name).bind(2, passwordHash).run();
    // The conflict clause turns a taken name into zero changed rows. Check and insert are one
    // statement, so two callers adding the same name cannot both get true.
    added = sqlite3_changes(db) > 0;
  });
  return added;
}

bool Store::setPassword(const std::string& name, const std::string& passwordHash) {
  bool changed = false;
  db_.withConnection([&](sqlite3* db) {
    Statement stmt(db, "UPDATE studio_users SET password_hash = ?2 WHERE name = ?1");
    stmt.bind(1, name).bind(2, passwordHash).run();
    // Read before the DELETE below, which would replace the count with its own.
    changed = sqlite3_changes(db) > 0;
    // A new password ends every session the old one opened.
    Statement drop(db, "DELETE FROM studio_sessions WHERE user_id = (SELECT id FROM studio_users WHERE name = ?1)");
    drop.bind(1, name).run();
  });
  return changed;
}

std::optional<User> Store::findUser(const std::string& name) {
  std::optional<User> user;
  db_.withConnection([&](sqlite3* db) {
    Statement stmt(db, "SELECT id, name, password_hash FROM studio_users WHERE name = ?1");
    stmt.bind(1, name);
    if (stmt.step()) user = User{stmt.integer(0), stmt.text(1), stmt.text(2)};
  });
  return user;
}

std::vector<std::string> Store::userNames() {
  std::vector<std::string> names;
  db_.withConnection([&](sqlite3* db) {
    Statement stmt(db, "SELECT name FROM studio_users ORDER BY name");
    while (stmt.step()) names.push_back(stmt.text(0));
  });
  return names;
}

void Store::addSession(const std::string& tokenHash, std::int64_t userId, const std::string& csrfToken,
                       std::int64_t now) {
  db_.withConnection([&](sqlite3* db) {
    Statement stmt(db,
                   "INSERT INTO studio_sessions (token_hash, user_id, csrf_token, created_at, last_seen) "
                   "VALUES (?1, ?2, ?3, ?4, ?4)");
    // `now` fills both created_at and last_seen through ?4, so a new session starts with equal
    // times.
    stmt.bind(1, tokenHash).bind(2, userId).bind(3, csrfToken).bind(4, now).run();
  });
}

std::optional<Session> Store::session(const std::string& tokenHash) {
  std::optional<Session> found;
  db_.withConnection([&](sqlite3* db) {
    // The inner join means that a session whose user row is gone is not found.
    Statement stmt(db,
                   "SELECT s.user_id, u.name, s.csrf_token, s.created_at, s.last_seen FROM studio_sessions s "
                   "JOIN studio_users u ON u.id = s.user_id WHERE s.token_hash = ?1");
    stmt.bind(1, tokenHash);
    if (stmt.step()) found = Session{stmt.integer(0), stmt.text(1), stmt.text(2), stmt.integer(3), stmt.integer(4)};
  });
  return found;
}

void Store::touchSession(const std::string& tokenHash, std::int64_t now) {
  db_.withConnection([&](sqlite3* db) {
    Statement stmt(db, "UPDATE studio_sessions SET last_seen = ?2 WHERE token_hash = ?1");
    // An unknown token hash matches no row and is no error.
    stmt.bind(1, tokenHash).bind(2, now).run();
  });
}

void Store::removeSession(const std::string& tokenHash) {
  db_.withConnection([&](sqlite3* db) {
    Statement stmt(db, "DELETE FROM studio_sessions WHERE token_hash = ?1");
    stmt.bind(1, tokenHash).run();
  });
}

void Store::removeExpiredSessions(std::int64_t idleBefore, std::int64_t createdBefore) {
  db_.withConnection([&](sqlite3* db) {
    // Either limit alone drops a session. Both comparisons are strict, so a session exactly at a
    // cutoff stays.
    Statement stmt(db, "DELETE FROM studio_sessions WHERE last_seen < ?1 OR created_at < ?2");
    stmt.bind(1, idleBefore).bind(2, createdBefore).run();
  });
}

void Store::audit(const std::string& userName, const std::string& action, const std::string& detail) {
  db_.withConnection([&](sqlite3* db) {
    Statement stmt(db, std::string("INSERT INTO studio_audit (at, user_name, action, detail) VALUES (") + kNow +
                           ", ?1, ?2, ?3)");
    stmt.bind(1, userName).bind(2, action).bind(3, detail).run();
  });
}

std::vector<AuditEntry> Store::auditLog(std::size_t limit) {
  std::vector<AuditEntry> out;
  db_.withConnection([&](sqlite3* db) {
    // Ordered by id because `at` resolves whole seconds only, and entries of the same second would
    // tie.
    Statement stmt(db, "SELECT id, at, user_name, action, detail FROM studio_audit ORDER BY id DESC LIMIT ?1");
    stmt.bind(1, static_cast<std::int64_t>(limit));
    while (stmt.step()) out.push_back({stmt.integer(0), stmt.text(1), stmt.text(2), stmt.text(3), stmt.text(4)});
  });
  return out;
}

std::optional<Announcement> Store::announcement(std::int64_t id) {
  std::optional<Announcement> found;
  db_.withConnection([&](sqlite3* db) {
    Statement stmt(db,
                   "SELECT id, title, content, thumbnail, content_image, created_on, published "
                   "FROM announcements WHERE id = ?1");
    stmt.bind(1, id);
    if (stmt.step()) found = readAnnouncement(stmt);
  });
  return found;
}

bool Store::updateAnnouncement(std::int64_t id, const NewAnnouncement& a) {
  bool changed = false;
  db_.withConnection([&](sqlite3* db) {
    // created_on is not in the list, so an edit keeps the creation time.
    Statement stmt(db,
                   "UPDATE announcements SET title = ?2, content = ?3, thumbnail = ?4, content_image = ?5, "
                   "published = ?6 WHERE id = ?1");
    stmt.bind(1, id).bind(2, a.title).bind(3, a.content).bind(4, a.thumbnail).bind(5, a.contentImage);
    stmt.bind(6, std::int64_t{a.published}).run();
    // SQLite counts the matched rows even when their values stay the same, so saving an unedited
    // form still returns true.
    changed = sqlite3_changes(db) > 0;
  });
  return changed;
}

bool Store::removeAnnouncement(std::int64_t id) {
  bool removed = false;
  db_.withConnection([&](sqlite3* db) {
    Statement stmt(db, "DELETE FROM announcements WHERE id = ?1");
    stmt.bind(1, id).run();
    removed = sqlite3_changes(db) > 0;
  });
  return removed;
}

void Store::restoreAnnouncement(const Announcement& a) {
  db_.withConnection([&](sqlite3* db) {
    // id and created_on are written from the copy instead of being made anew, so the row comes
    // back under its old number.
    Statement stmt(db,
                   "INSERT INTO announcements (id, title, content, thumbnail, content_image, created_on, published) "
                   "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    stmt.bind(1, a.id).bind(2, a.title).bind(3, a.content).bind(4, a.thumbnail).bind(5, a.contentImage);
    stmt.bind(6, a.createdOn).bind(7, std::int64_t{a.published}).run();
  });
}

}  // namespace server::studio
