// The content server's store: minimum versions, push tokens and announcements in one SQLite file.
//
//   auto db = server::Database::open("qiro.db");        // creates or migrates the schema
//   db->setVersion("Android", "1.2.0");
//   auto id = db->addAnnouncement({.title = "Hello", .published = 1});
//   for (const auto& a : db->listAnnouncements()) ...  // feed order: newest first
//
// Every method throws DatabaseError when SQLite fails or an argument is unusable; the message
// never carries a push token. One Database may be shared by threads (calls are serialised), and
// several processes may open the same file (the admin command line next to a running server).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

struct sqlite3;

namespace server {

class DatabaseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One announcement as the feed carries it. Text fields are absent (null in the feed) when unset.
struct Announcement {
  std::int64_t id = 0;
  std::optional<std::string> title;
  std::optional<std::string> content;
  std::optional<std::string> thumbnail;     // URL of the list row's small image
  std::optional<std::string> contentImage;  // URL of the detail view's large image
  std::string createdOn;                    // UTC, "YYYY-MM-DD HH:MM:SS"
  int published = 0;                        // 0 = hidden by the app, anything else = shown
};

class Statement;
// One row of "SELECT id, title, content, thumbnail, content_image, created_on, published", the
// column order every reader of the announcements table selects.
Announcement readAnnouncement(Statement& row);

struct NewAnnouncement {
  std::optional<std::string> title = {};
  std::optional<std::string> content = {};
  std::optional<std::string> thumbnail = {};
  std::optional<std::string> contentImage = {};
  int published = 0;
};

// A registered push token as the admin side may see it: the token itself stays in the database.
struct PushTokenRow {
  std::string maskedToken;  // see maskToken()
  std::size_t tokenLength = 0;
  std::string platform;
  std::string registeredOn;  // first registration, UTC
  std::string updatedOn;     // last registration, UTC
};

// What an operator may see of a token: its first 4 characters and "…" for tokens of 16 characters
// or more, only "…" for shorter ones (4 characters of a short token would give away too much).
std::string maskToken(const std::string& token);

// "1", "1.0.0", "2.10": decimal numbers of at most 9 digits separated by single periods. Anything
// else would leave the app unable to compare its version.
bool isValidVersion(const std::string& version);
// 1 to 32 characters out of letters, digits, "_" and "-" ("Android", "iOS").
bool isValidPlatformName(const std::string& platform);

class Database {
 public:
  // The schema version that this build migrates to.
  static constexpr int schemaVersion = 2;

  // Opens or creates the file and applies the migrations it lacks, each in its own transaction.
  // A file written by a newer build (higher schema version) is refused.
  static std::unique_ptr<Database> open(const std::string& path);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  int currentSchemaVersion();

  // Minimum app version per platform key; setting a platform again replaces its version.
  void setVersion(const std::string& platform, const std::string& version);
  std::map<std::string, std::string> versions();

  std::int64_t addAnnouncement(const NewAnnouncement& announcement);
  // Newest first (creation time, then id, both descending), published or not.
  std::vector<Announcement> listAnnouncements();
  // false when no announcement has this id.
  bool setPublished(std::int64_t id, bool published);
  // Removes every announcement (the demo seed replaces the feed with its own).
  void clearAnnouncements();

  // Stores the token with its platform; registering a known token again updates platform and time.
  void registerPushToken(const std::string& token, const std::string& platform);
  std::vector<PushTokenRow> listPushTokens();
  bool hasPushToken(const std::string& token);

  // Runs `use` with the connection while no other call of this Database runs, for tables that
  // other parts of the server keep (the studio's accounts, sessions and audit log).
  void withConnection(const std::function<void(sqlite3*)>& use);

 private:
  struct Impl;
  explicit Database(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace server
