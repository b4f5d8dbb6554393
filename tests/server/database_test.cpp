/*
 * Exercises the SQLite store directly: opening a file and checking its schema, then versions,
 * announcements and push tokens, along with the helpers that validate versions and mask tokens.
 * Tests that need a store use a file in their own temporary directory, so data can be checked
 * across reopening and between two connections. Refused files and invalid values surface as
 * DatabaseError, whereas publishing an unknown id just returns false.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "server/database.h"
#include "tests/server/support.h"

namespace {

using server::Database;

TEST(Database, AFreshFileGetsTheCurrentSchema) {
  server_test::TempDir dir;
  auto db = Database::open((dir / "q.db").string());
  EXPECT_EQ(db->currentSchemaVersion(), Database::schemaVersion);
  EXPECT_TRUE(db->versions().empty());
  EXPECT_TRUE(db->listAnnouncements().empty());
  EXPECT_TRUE(db->listPushTokens().empty());
}

TEST(Database, OpeningAMigratedFileAgainKeepsItsData) {
  server_test::TempDir dir;
  std::string path = (dir / "q.db").string();
  {
    // The inner scope drops this handle before the file is opened again, so the loop below sees
    // only what reached the file.
    auto db = Database::open(path);
    db->setVersion("Android", "1.4.0");
    db->addAnnouncement({.title = "kept", .published = 1});
    db->registerPushToken("token-that-stays-stored", "GCM");
  }
  // The second round shows that opening an already migrated file changes nothing, neither the
  // schema number nor the rows.
  for (int i = 0; i < 2; ++i) {
    auto db = Database::open(path);
    EXPECT_EQ(db->currentSchemaVersion(), Database::schemaVersion);
    EXPECT_EQ(db->versions().at("Android"), "1.4.0");
    ASSERT_EQ(db->listAnnouncements().size(), 1u);
    EXPECT_EQ(db->listAnnouncements()[0].title, "kept");
    EXPECT_TRUE(db->hasPushToken("token-that-stays-stored"));
  }
}

TEST(Database, TwoConnectionsOnOneFileSeeEachOthersWrites) {
  server_test::TempDir dir;
  std::string path = (dir / "q.db").string();
  auto serving = Database::open(path);
  auto admin = Database::open(path);
  // Both handles were opened before this write, so the serving side must read versions from the
  // file and not from a copy taken when it opened.
  admin->setVersion("Android", "2.0");
  EXPECT_EQ(serving->versions().at("Android"), "2.0");
}

TEST(Database, AFileFromANewerSchemaIsRefused) {
  server_test::TempDir dir;
  std::string path = (dir / "q.db").string();
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
  // user_version is an integer in the file header that SQLite leaves to applications. Setting it
  // through the raw API imitates a file written by a later schema.
  ASSERT_EQ(sqlite3_exec(raw, "PRAGMA user_version = 99", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(raw);
  // A try block is used instead of EXPECT_THROW because the message is checked too; it has to say
  // that the file is newer.
  try {
    Database::open(path);
    FAIL() << "a newer schema was accepted";
  } catch (const server::DatabaseError& e) {
    EXPECT_NE(std::string(e.what()).find("newer"), std::string::npos) << e.what();
  }
}

TEST(Database, AFileThatIsNoDatabaseIsRefused) {
  server_test::TempDir dir;
  // SQLite does not read the header when a file is opened but on first access. For open to throw
  // here, it must already touch the content.
  server_test::writeFile(dir / "q.db", std::string(4096, 'x'));
  EXPECT_THROW(Database::open((dir / "q.db").string()), server::DatabaseError);
}

TEST(Database, SettingAVersionAgainReplacesIt) {
  server_test::TempDir dir;
  auto db = Database::open((dir / "q.db").string());
  db->setVersion("Android", "1.0");
  db->setVersion("Android", "1.10.2");
  db->setVersion("iOS", "3");
  // Comparing the whole map shows that the second Android value replaced the first and did not add
  // another entry.
  EXPECT_EQ(db->versions(), (std::map<std::string, std::string>{{"Android", "1.10.2"}, {"iOS", "3"}}));
  EXPECT_THROW(db->setVersion("Android", "1.2-beta"), server::DatabaseError);
  EXPECT_THROW(db->setVersion("And roid", "1.2"), server::DatabaseError);
  // Both refused calls above must leave the stored value as it was.
  EXPECT_EQ(db->versions().at("Android"), "1.10.2");
}

TEST(Database, VersionsAreNumbersSeparatedByPeriods) {
  // The accepted "123456789.1" and the refused "1234567890" mark the length limit: nine digits in
  // a part pass, ten do not. Empty parts, signs, spaces and letters are refused as well.
  struct Case {
    const char* text;
    bool valid;
  } cases[] = {
      {"1", true},      {"1.0.0", true}, {"2.10", true},     {"0", true},          {"123456789.1", true},
      {"", false},      {"1.", false},   {".1", false},      {"1..2", false},      {"1.2-beta", false},
      {" 1.2", false},  {"v1", false},   {"1,2", false},     {"1234567890", false}, {"-1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(server::isValidVersion(c.text), c.valid) << c.text;
}

TEST(Database, PublishingChangesOnlyTheNamedAnnouncement) {
  server_test::TempDir dir;
  auto db = Database::open((dir / "q.db").string());
  auto a = db->addAnnouncement({.title = "a"});
  auto b = db->addAnnouncement({.title = "b"});
  EXPECT_TRUE(db->setPublished(a, true));
  // No row has this id, so the result is false, and the checks below show that b stayed
  // unpublished.
  EXPECT_FALSE(db->setPublished(b + 100, true));
  auto items = db->listAnnouncements();
  ASSERT_EQ(items.size(), 2u);
  // The list is newest first, so b, added last, is at index 0 and a at index 1.
  EXPECT_EQ(items[0].id, b);
  EXPECT_EQ(items[0].published, 0);
  EXPECT_EQ(items[1].id, a);
  EXPECT_EQ(items[1].published, 1);
  EXPECT_TRUE(db->setPublished(a, false));
  EXPECT_EQ(db->listAnnouncements()[1].published, 0);
}

TEST(Database, TextThatLooksLikeSqlIsStoredAsItIs) {
  server_test::TempDir dir;
  auto db = Database::open((dir / "q.db").string());
  // If this text were pasted into a statement, the quote and bracket would end the value and the
  // rest would run as SQL. The title must come back unchanged and the table must still exist.
  std::string title = "x'); DROP TABLE announcements; --";
  db->addAnnouncement({.title = title, .content = "\"quoted\" and 'single'"});
  db->registerPushToken("tok'; DELETE FROM push_tokens; --", "GCM");
  auto items = db->listAnnouncements();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].title, title);
  EXPECT_EQ(items[0].content, "\"quoted\" and 'single'");
  // One token left means that the DELETE inside it was stored as text and not executed.
  EXPECT_EQ(db->listPushTokens().size(), 1u);
}

TEST(Database, TokensAreMaskedByTheirLength) {
  // 16 characters is the shortest length that shows the first four; with 15, or with none, only
  // the ellipsis remains.
  EXPECT_EQ(server::maskToken("abcdefghijklmnop"), "abcd…");
  EXPECT_EQ(server::maskToken("abcdefghijklmno"), "…");
  EXPECT_EQ(server::maskToken(""), "…");
}

}  // namespace
