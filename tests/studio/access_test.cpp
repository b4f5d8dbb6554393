// Who may do what in the studio: every page and API route without a session, with another
// session's CSRF token, and sign-in attempts with a wrong password, over and over.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "server/studio/security.h"
#include "server/studio/store.h"
#include "tests/studio/studio_fixture.h"

using studio_test::Reply;
using studio_test::Session;
using studio_test::StudioServer;

namespace {

// The defaults give a route an empty JSON object as its body, so the tables spell out a body or
// type just where a route needs another.
struct Route {
  std::string method;
  std::string path;
  std::string body = "{}";
  std::string type = "application/json";
};

// Written by hand: the boundary x must match the boundary=x in the content type of the routes that
// send it, and the blank line parts the headers from the file's bytes.
const char* kMultipart =
    "--x\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.png\"\r\nContent-Type: image/png\r\n\r\n"
    "xx\r\n--x--\r\n";

// Every page and API route of the studio but the sign-in page, its files and the sign-in call.
const std::vector<Route> kPages = {
    {"GET", ""},          {"GET", "/"},           {"GET", "/targets"},         {"GET", "/targets/new"},
    {"GET", "/targets/abc"}, {"GET", "/content"},  {"GET", "/announcements"},   {"GET", "/announcements/new"},
    {"GET", "/announcements/1"}, {"GET", "/versions"}, {"GET", "/scans"},       {"GET", "/activity"},
};
// These answer a missing session with 401, where the pages above redirect to the sign-in page
// instead.
const std::vector<Route> kReads = {
    {"GET", "/assets/studio.js"},      {"GET", "/api/session"},        {"GET", "/api/announcements"},
    {"GET", "/api/announcements/1"},   {"GET", "/api/versions"},       {"GET", "/api/content"},
    {"GET", "/api/targets"},           {"GET", "/api/targets/abc"},    {"GET", "/api/targets/abc/image"},
    {"GET", "/api/targets/abc/rating"}, {"GET", "/api/scans"},         {"GET", "/api/activity"},
};
// The bodies carry real changes, such as version 9.9.9, and name the announcement that SetUp
// creates. A request wrongly let through would therefore show up in the snapshot.
const std::vector<Route> kChanges = {
    {"POST", "/api/signout"},
    {"POST", "/api/announcements", R"({"title":"Sneaky","published":1})"},
    {"PUT", "/api/announcements/1", R"({"title":"Changed","published":1})"},
    {"POST", "/api/announcements/1/publish", R"({"published":false})"},
    {"DELETE", "/api/announcements/1"},
    {"POST", "/api/announcements/1/restore"},
    {"PUT", "/api/versions/Android", R"({"version":"9.9.9"})"},
    {"POST", "/api/content", kMultipart, "multipart/form-data; boundary=x"},
    {"POST", "/api/content/remove", R"({"path":"studio/images/a.png"})"},
    {"POST", "/api/content/restore", R"({"path":"studio/images/a.png"})"},
    {"POST", "/api/records/check", R"({"record":"{}"})"},
    {"POST", "/api/targets", kMultipart, "multipart/form-data; boundary=x"},
    {"POST", "/api/targets/rate", kMultipart, "multipart/form-data; boundary=x"},
    {"PUT", "/api/targets/abc/metadata", R"({"metadata":"{}"})"},
    {"DELETE", "/api/targets/abc"},
    {"POST", "/api/targets/abc/restore", "{}"},
};

std::string label(const Route& r) { return r.method + " " + (r.path.empty() ? "(studio)" : r.path); }

class StudioAccess : public ::testing::Test {
 protected:
  StudioServer s;
  void SetUp() override {
    s.addUser("alice");
    s.addUser("bob");
    // On the new database this announcement gets id 1, the id used in the route tables. The next
    // one added gets 2.
    s.db().addAnnouncement({.title = std::string("Live"), .published = 1});
    s.db().setVersion("Android", "1.0.0");
  }
  // The state a refused request must leave alone.
  std::string snapshot() {
    // Joins ids, titles, published flags, versions and the number of audit entries into one string
    // for comparing. The audit count also reveals a change that touches none of the others. Titles
    // are dereferenced, so the announcements here must have one.
    std::string out;
    for (const auto& a : s.db().listAnnouncements()) out += std::to_string(a.id) + *a.title + std::to_string(a.published) + ";";
    for (const auto& [p, v] : s.db().versions()) out += p + v + ";";
    out += std::to_string(server::studio::Store(s.db()).auditLog(100).size());
    return out;
  }
};

TEST_F(StudioAccess, NothingAnswersWithoutASession) {
  const std::string before = snapshot();
  // Three kinds of stranger: no cookie at all, a cookie of the right length that no session owns,
  // and a random token that comes with a CSRF token as well.
  std::vector<Session> strangers = {{}, {"qiro_studio=" + std::string(64, 'a'), ""},
                                    {"qiro_studio=" + server::studio::randomToken(), server::studio::randomToken()}};
  for (const Session& nobody : strangers) {
    SCOPED_TRACE("cookie " + nobody.cookie);
    for (const Route& r : kPages) {
      Reply reply = s.send(r.method, r.path, "", "", &nobody);
      EXPECT_EQ(reply.status, 303) << label(r);
      // The request for the bare studio path is checked for the redirect status alone; the others
      // must also carry the way back in next.
      if (!r.path.empty()) {
        EXPECT_EQ(reply.header("Location").rfind(s.base() + "/signin?next=", 0), 0u) << label(r);
      }
      EXPECT_EQ(reply.body.find("studio.js"), std::string::npos) << label(r) << ": no page before sign-in";
    }
    for (const Route& r : kReads) EXPECT_EQ(s.send(r.method, r.path, "", "", &nobody).status, 401) << label(r);
    for (const Route& r : kChanges) {
      // 401 and not 403: the missing session is noticed before the CSRF token is judged, even for
      // the stranger who sends one.
      EXPECT_EQ(s.send(r.method, r.path, r.body, r.type, &nobody, nobody.csrf).status, 401) << label(r);
    }
  }
  EXPECT_EQ(snapshot(), before);
  // The sign-in page and what it needs stay public.
  for (const char* path : {"/signin", "/assets/studio.css", "/assets/signin.js"}) {
    EXPECT_EQ(s.send("GET", path).status, 200) << path;
  }
}

TEST_F(StudioAccess, EveryChangeNeedsItsOwnSessionsCsrfToken) {
  Session alice = s.signIn("alice");
  Session bob = s.signIn("bob");
  // If both sessions had the same token, sending bob's in alice's name would prove nothing.
  ASSERT_NE(alice.csrf, bob.csrf);
  // Taken after both sign-ins, because a sign-in adds an audit entry of its own and would change
  // the count.
  const std::string before = snapshot();
  for (const Route& r : kChanges) {
    EXPECT_EQ(s.send(r.method, r.path, r.body, r.type, &alice, bob.csrf).status, 403) << label(r) << ": bob's token";
    EXPECT_EQ(s.send(r.method, r.path, r.body, r.type, &alice, std::string()).status, 403) << label(r) << ": no token";
    EXPECT_EQ(s.send(r.method, r.path, r.body, r.type, &alice, std::string(64, '0')).status, 403) << label(r);
    // No wrong token is handed over this time, unlike in the calls above; the foreign Origin
    // header is what this request is refused for.
    EXPECT_EQ(s.send(r.method, r.path, r.body, r.type, &alice, std::nullopt, {{"Origin", "https://evil.example"}}).status,
              403)
        << label(r) << ": another site's page";
  }
  EXPECT_EQ(snapshot(), before);
  // With its own token the same session gets through (the answer depends on the route).
  Reply ok = s.send("PUT", "/api/versions/Android", R"({"version":"2.0.0"})", "application/json", &alice);
  EXPECT_EQ(ok.status, 200) << ok.body;
  EXPECT_EQ(s.db().versions()["Android"], "2.0.0");
  for (const Route& r : kReads) {
    // Some of these name things that do not exist, such as target abc, so the test rules out the
    // two refusals and does not ask for 200.
    int status = s.send(r.method, r.path, "", "", &alice).status;
    EXPECT_NE(status, 401) << label(r);
    EXPECT_NE(status, 403) << label(r);
  }
}

TEST_F(StudioAccess, EveryChangeIsLoggedWithWhoMadeIt) {
  Session alice = s.signIn("alice");
  ASSERT_EQ(s.send("POST", "/api/announcements", R"({"title":"Spring sale"})", "application/json", &alice).status, 201);
  // The new announcement has id 2 because SetUp already used 1.
  ASSERT_EQ(s.send("POST", "/api/announcements/2/publish", R"({"published":true})", "application/json", &alice).status, 200);
  Session bob = s.signIn("bob");
  ASSERT_EQ(s.send("DELETE", "/api/announcements/2", "", "", &bob).status, 200);
  auto log = server::studio::Store(s.db()).auditLog(10);
  std::vector<std::string> lines;
  // The log comes newest first, so it is walked backwards to compare the entries in the order they
  // happened.
  for (auto it = log.rbegin(); it != log.rend(); ++it) lines.push_back(it->userName + ": " + it->action + " " + it->detail);
  EXPECT_EQ(lines, (std::vector<std::string>{"alice: signed in from 127.0.0.1", "alice: added announcement 2 \"Spring sale\"",
                                             "alice: published announcement 2", "bob: signed in from 127.0.0.1",
                                             "bob: removed announcement 2"}));
  auto serverLog = s.logLines();
  // The same event also reaches the server's own log, there with the prefix "studio: " and without
  // the colon after the name.
  EXPECT_NE(std::find(serverLog.begin(), serverLog.end(), "studio: bob removed announcement 2"), serverLog.end());
}

TEST_F(StudioAccess, WrongPasswordsLockTheNameAndThenTheAddress) {
  // Every wrong guess up to the limit is still answered with 401. The lock shows from the next
  // attempt on.
  for (int i = 0; i < server::studio::kMaxFailuresPerName; ++i) {
    EXPECT_EQ(s.signInRaw("alice", "guess" + std::to_string(i)).status, 401) << i;
  }
  // Locked: not even the right password gets in, and the answer says when to try again.
  Reply locked = s.signInRaw("alice", studio_test::kPassword);
  EXPECT_EQ(locked.status, 429);
  // The test's clock has not moved since the failures, so the whole window is still to be waited
  // for.
  EXPECT_EQ(locked.header("Retry-After"), std::to_string(server::studio::kFailureWindowSeconds));
  EXPECT_EQ(s.signInRaw("ALICE", studio_test::kPassword).status, 429) << "names are locked whatever their case";
  // Another name from the same address is still welcome.
  EXPECT_NO_THROW(s.signIn("bob"));
  // Once the window has passed, the right password works again.
  s.clock += server::studio::kFailureWindowSeconds;
  EXPECT_NO_THROW(s.signIn("alice"));

  // Guessing over many names locks the address.
  for (int i = 0; i < server::studio::kMaxFailuresPerAddress; ++i) s.signInRaw("nobody" + std::to_string(i), "x");
  // Bob has no failed attempt to his name and gives the right password, so this 429 can only come
  // from the address.
  EXPECT_EQ(s.signInRaw("bob", studio_test::kPassword).status, 429);
  auto log = s.logLines();
  EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string& l) {
    return l.find("too many failed attempts") != std::string::npos;
  }));
  // The log must not repeat the password, which was sent several times above, both in refused and
  // in accepted attempts.
  for (const auto& line : log) EXPECT_EQ(line.find(studio_test::kPassword), std::string::npos) << line;
}

TEST_F(StudioAccess, SessionsEndWhenIdleTooLongAtSignOutAndWithANewPassword) {
  Session alice = s.signIn("alice");
  EXPECT_EQ(s.send("GET", "/api/session", "", "", &alice).status, 200);
  // One second past the idle limit, so the result does not depend on how the exact limit is
  // treated.
  s.clock += server::studio::kSessionIdleSeconds + 1;
  EXPECT_EQ(s.send("GET", "/api/session", "", "", &alice).status, 401);

  alice = s.signIn("alice");
  EXPECT_EQ(s.send("POST", "/api/signout", "", "", &alice).status, 200);
  // The test still sends the old cookie. A 401 shows that the session ended on the server and was
  // not merely forgotten by the browser.
  EXPECT_EQ(s.send("GET", "/api/session", "", "", &alice).status, 401);

  alice = s.signIn("alice");
  // The password is changed directly in the store, with no request involved, so ending the open
  // sessions must be part of setPassword itself. It takes a finished hash, not the password.
  server::studio::Store(s.db()).setPassword("alice", server::studio::hashPassword("another long password"));
  EXPECT_EQ(s.send("GET", "/api/session", "", "", &alice).status, 401);
}

TEST_F(StudioAccess, TheCookieIsSecureHttpOnlySameSiteAndTheDatabaseHoldsNoSecretInTheClear) {
  Reply r = s.signInRaw("alice", studio_test::kPassword);
  ASSERT_EQ(r.status, 200);
  std::string cookie = r.header("Set-Cookie");
  for (const char* part : {"; HttpOnly", "; Secure", "; SameSite=Strict", "; Path=/vopa/qiro/studio"}) {
    EXPECT_NE(cookie.find(part), std::string::npos) << cookie;
  }
  // Relies on the header starting with the cookie's name: the 64 characters after "qiro_studio="
  // are the token the browser would send back.
  std::string token = cookie.substr(std::string("qiro_studio=").size(), 64);

  sqlite3* raw = nullptr;
  // A connection of its own reads the tables as they are stored, past the Store class and anything
  // it might leave out.
  ASSERT_EQ(sqlite3_open(s.dbPath().c_str(), &raw), SQLITE_OK);
  // Returns the first column of all rows, one per line. The column must not be null. If the
  // statement cannot be prepared, no row comes back and the result is empty, which makes the
  // checks for expected text fail.
  auto column = [&](const char* sql) {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(raw, sql, -1, &stmt, nullptr);
    std::string out;
    while (sqlite3_step(stmt) == SQLITE_ROW) out += reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)) + std::string("\n");
    sqlite3_finalize(stmt);
    return out;
  };
  std::string hashes = column("SELECT password_hash FROM studio_users");
  std::string sessions = column("SELECT token_hash FROM studio_sessions");
  sqlite3_close(raw);
  // rfind with position 0 tests for a prefix, so this looks at the first user's hash; the password
  // search below covers all rows.
  EXPECT_EQ(hashes.rfind("$argon2id$", 0), 0u);
  EXPECT_EQ(hashes.find(studio_test::kPassword), std::string::npos);
  EXPECT_EQ(sessions.find(token), std::string::npos) << "only a digest of the cookie is kept";
  // Proves that the stored digest belongs to this very token, so the check above did not pass
  // merely because the table was empty.
  EXPECT_NE(sessions.find(server::studio::sha256Hex(token)), std::string::npos);
}

TEST_F(StudioAccess, SignInFromAnotherSiteOrWithoutJsonIsRefused) {
  httplib::Headers evil{{"Origin", "https://evil.example"}};
  // The password is pasted into the JSON unescaped, so it must hold no quote or backslash. Name
  // and password are right, which leaves the Origin header as the reason for the 403.
  std::string body = R"({"name":"alice","password":")" + std::string(studio_test::kPassword) + "\"}";
  EXPECT_EQ(s.send("POST", "/api/signin", body, "application/json", nullptr, std::nullopt, evil).status, 403);
  // A page on another site can post a plain form without asking the server first, but not JSON.
  // Insisting on the JSON type shuts out such forms before the password is looked at.
  EXPECT_EQ(s.send("POST", "/api/signin", "name=alice&password=x", "application/x-www-form-urlencoded").status, 415);
  EXPECT_EQ(s.send("GET", "/api/signin").status, 405);
}

}  // namespace
