// The studio's tables in the server's database: operator accounts, sessions, the audit log, and
// the announcement edits the admin command line has no use for.
//
//   studio::Store store(db);
//   store.addUser("alice", hashPassword(pw));
//   store.addSession(sha256Hex(cookie), user.id, csrf, now);
//   store.audit("alice", "publish announcement", "3");
//
// Every call throws DatabaseError when SQLite fails. Session times are Unix seconds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "server/database.h"

namespace server::studio {

struct User {
  std::int64_t id = 0;
  std::string name;
  std::string passwordHash;
};

struct Session {
  std::int64_t userId = 0;
  std::string userName;
  std::string csrfToken;
  std::int64_t createdAt = 0;
  std::int64_t lastSeen = 0;
};

struct AuditEntry {
  std::int64_t id = 0;
  std::string at;  // UTC, "YYYY-MM-DD HH:MM:SS"
  std::string userName;
  std::string action;
  std::string detail;
};

// 1 to 64 characters out of letters, digits, ".", "_", "-" and "@".
bool isValidUserName(const std::string& name);

class Store {
 public:
  explicit Store(Database& db) : db_(db) {}

  // false when the name is taken.
  bool addUser(const std::string& name, const std::string& passwordHash);
  bool setPassword(const std::string& name, const std::string& passwordHash);
  std::optional<User> findUser(const std::string& name);
  std::vector<std::string> userNames();

  void addSession(const std::string& tokenHash, std::int64_t userId, const std::string& csrfToken, std::int64_t now);
  std::optional<Session> session(const std::string& tokenHash);
  void touchSession(const std::string& tokenHash, std::int64_t now);
  void removeSession(const std::string& tokenHash);
  // Drops sessions idle since before `idleBefore` or created before `createdBefore`.
  void removeExpiredSessions(std::int64_t idleBefore, std::int64_t createdBefore);

  void audit(const std::string& userName, const std::string& action, const std::string& detail);
  // Newest first.
  std::vector<AuditEntry> auditLog(std::size_t limit);

  std::optional<Announcement> announcement(std::int64_t id);
  // Every text field and the published flag replaced; false for an unknown id.
  bool updateAnnouncement(std::int64_t id, const NewAnnouncement& fields);
  bool removeAnnouncement(std::int64_t id);
  // Puts a removed announcement back with its id and creation time (undo of a removal).
  void restoreAnnouncement(const Announcement& item);

 private:
  Database& db_;
};

}  // namespace server::studio
