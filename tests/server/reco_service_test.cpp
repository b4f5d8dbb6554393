// The recognition service: signed requests, limits, the rate limit, and queries over HTTP while
// targets are added; the operators' commands on the target folder.
#include <gtest/gtest.h>

#include <httplib.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "reco/signing.h"
#include "reco/target_store.h"
#include "reco/views.h"
#include "server/reco_service.h"
#include "tests/server/support.h"

namespace {

using nlohmann::json;

// Used both as the request path and as part of the signed text, so the two agree unless a test
// passes another path to sign().
constexpr const char* kPath = "/vopa/qiro/api/reco/query";
constexpr double kNow = 1798000000;  // a fixed wall clock for the date checks

// A target folder with two pictures and one client key. The store is closed again when the
// constructor ends, so a service under test works from what is in the folder.
struct Fixture {
  server_test::TempDir dir;
  reco::GrayPicture poster = reco::syntheticPicture(77, 320, 400);
  std::string keyId, secret;
  Fixture() {
    auto store = reco::TargetStore::open(dir / "targets");
    // EXPECT rather than ASSERT: a fatal assertion returns from the function, which is not
    // possible in a constructor.
    EXPECT_TRUE(store->add({.image = reco::encodePng(poster), .name = "poster", .id = "p1",
                            .metadata = R"({"bundleAndroid":""})"}).added);
    EXPECT_TRUE(store->add({.image = reco::encodePng(reco::syntheticPicture(78, 320, 400)), .name = "other"}).added);
    std::tie(keyId, secret) = store->createClientKey("tests");
  }
  // The bytes of a simulated photo of the poster, tilted by 15 degrees and at 0.6 of its size.
  // Another seed gives another picture of the same poster, and so a body that an earlier signature
  // does not cover.
  std::string view(std::uint32_t seed = 1) const {
    auto v = reco::renderView(poster, {.tiltDeg = 15, .scale = 0.6}, seed);
    return std::string(v.bytes.begin(), v.bytes.end());
  }
};

struct Signed {
  std::string key, date, signature;
};

// Builds the three header values for a POST of `body`. The defaults give a valid request; a test
// passes another secret, time or path to get a signature that is well made but wrong for the
// request.
Signed sign(const std::string& keyId, const std::string& secret, const std::string& body, double when = kNow,
            const std::string& path = kPath) {
  // Formatted once and used for both the header and the signature; the service can only verify the
  // signature if both hold the same text.
  std::string date = reco::httpDate(static_cast<std::time_t>(when));
  return {keyId, date, reco::signRequest(secret, "POST", path, date, std::vector<std::uint8_t>(body.begin(), body.end()))};
}

// Calls the service directly, without HTTP. A header that is not one of the three reads as an
// empty string, and so does one the test left empty.
server::RecoResponse ask(server::RecoService& service, const Signed& s, const std::string& body) {
  return service.handle({.method = "POST",
                         .path = kPath,
                         .header = [&](const char* name) -> std::string {
                           std::string n = name;
                           if (n == "X-Qiro-Key") return s.key;
                           if (n == "X-Qiro-Date") return s.date;
                           if (n == "X-Qiro-Signature") return s.signature;
                           return "";
                         },
                         .body = body});
}

TEST(RecoService, KeyAndSignatureTable) {
  Fixture f;
  // Declared before the service, whose log callback holds a reference to it.
  std::vector<std::string> log;
  server::RecoService service({.targetsDir = (f.dir / "targets").string(), .clock = [] { return kNow; },
                               .log = [&](std::string_view l) { log.emplace_back(l); }});
  std::string body = f.view();
  std::string otherPicture = f.view(2);
  // The rows below take this valid set and spoil one part of it, so a refusal can have only that
  // cause.
  Signed good = sign(f.keyId, f.secret, body);
  // `error` is a part of the expected message, and nullptr marks a request that must succeed. The
  // rows for the date lie on both sides of the 15 minutes: 14 * 60 = 840 seconds old is accepted,
  // 16 * 60 = 960 seconds is refused, whether in the past or in the future.
  struct Case {
    const char* what;
    Signed headers;
    std::string body;
    int status;
    const char* error;
  } cases[] = {
      {"no key", {"", good.date, good.signature}, body, 401, "missing client key"},
      {"unknown key", {"k0000000000000000", good.date, good.signature}, body, 401, "unknown client key"},
      {"wrong secret", sign(f.keyId, "not-the-secret", body), body, 401, "wrong signature"},
      {"no signature", {f.keyId, good.date, ""}, body, 401, "wrong signature"},
      {"no date", {f.keyId, "", good.signature}, body, 401, "malformed date"},
      {"date in another form", {f.keyId, "1798000000", good.signature}, body, 401, "malformed date"},
      {"stale date", sign(f.keyId, f.secret, body, kNow - 16 * 60), body, 401, "15 minutes"},
      {"date far ahead", sign(f.keyId, f.secret, body, kNow + 16 * 60), body, 401, "15 minutes"},
      {"replayed with another picture", good, otherPicture, 401, "wrong signature"},
      {"signed for another path", sign(f.keyId, f.secret, body, kNow, "/other/api/reco/query"), body, 401,
       "wrong signature"},
      {"signature in capitals", {f.keyId, good.date, [&] {
         std::string s = good.signature;
         // The same digits in capitals must not pass: the signature is compared exactly as
         // written.
         for (auto& c : s) c = static_cast<char>(std::toupper(c));
         return s;
       }()}, body, 401, "wrong signature"},
      {"date 14 minutes old", sign(f.keyId, f.secret, body, kNow - 14 * 60), body, 200, nullptr},
      {"good", good, body, 200, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = ask(service, c.headers, c.body);
    EXPECT_EQ(r.status, c.status) << r.body;
    if (c.error) {
      EXPECT_NE(json::parse(r.body)["error"].get<std::string>().find(c.error), std::string::npos) << r.body;
    } else {
      auto reply = json::parse(r.body);
      // Exactly one result: the second picture in the folder must not be reported for a view of
      // the poster.
      ASSERT_EQ(reply["results"].size(), 1u) << r.body;
      EXPECT_EQ(reply["results"][0]["id"], "p1");
      EXPECT_EQ(reply["results"][0]["name"], "poster");
      // The metadata comes back as the string it was stored as, not as nested JSON.
      EXPECT_EQ(reply["results"][0]["metadata"], R"({"bundleAndroid":""})");
      EXPECT_EQ(reply["results"][0]["corners"].size(), 4u);
      EXPECT_TRUE(reply["ms"].is_number());
    }
  }
  for (const auto& line : log) {
    EXPECT_EQ(line.find(f.secret), std::string::npos) << line;
    // A signature stays usable while its date is accepted, so it is kept out of the log just like
    // the secret.
    EXPECT_EQ(line.find(good.signature), std::string::npos) << line;
  }
}

TEST(RecoService, LimitsOnThePicture) {
  Fixture f;
  server::RecoService service({.targetsDir = (f.dir / "targets").string(), .clock = [] { return kNow; },
                               .log = [](std::string_view) {}});
  // A valid picture in one flat grey, with nothing in it to recognise; the spoiled files below are
  // made from it.
  auto png = reco::encodePng(reco::GrayPicture{64, 64, std::vector<std::uint8_t>(64 * 64, 9)});
  std::string huge(png.begin(), png.end());
  // In a PNG the width is a big-endian number in bytes 16 to 19. For 64 it is 00 00 00 40, so the
  // two upper bytes are already zero, and 0x1388 is 5000.
  huge[18] = 0x13, huge[19] = 0x88;  // announces 5000 px wide
  // The PNG signature takes 8 bytes and the header chunk 25, so 40 bytes keep the dimensions and
  // end inside the next chunk, before any pixel data.
  std::string broken(png.begin(), png.begin() + 40);
  // One byte above the limit. It is no picture either, so the expected 413 also shows that the
  // size is checked before the type.
  std::string big(server::kMaxQueryBytes + 1, 'x');
  struct Case {
    const char* what;
    std::string body;
    int status;
  } cases[] = {
      {"above 2 MB", big, 413},
      {"GIF", "GIF89a....", 415},
      {"text", "hello", 415},
      {"empty", "", 415},
      {"5000 px wide", huge, 400},
      {"cut off", broken, 400},
      {"blank frame", std::string(png.begin(), png.end()), 200},
  };
  for (const auto& c : cases) {
    // Each body gets its own valid signature, so the status is about the picture and not about the
    // key.
    auto r = ask(service, sign(f.keyId, f.secret, c.body), c.body);
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body;
    // A picture without a match is a normal answer with an empty list; only a picture that cannot
    // be used gives an error.
    if (c.status == 200) EXPECT_EQ(json::parse(r.body)["results"], json::array());
    else EXPECT_TRUE(json::parse(r.body).contains("error")) << c.what;
  }
}

TEST(RecoService, RateLimitPerKey) {
  Fixture f;
  // The clock below captures this by reference, so the test moves time by changing it, without
  // sleeping.
  double now = kNow;
  // A budget of three queries that refills by one per second.
  server::RecoService service({.targetsDir = (f.dir / "targets").string(), .ratePerSecond = 1, .burst = 3,
                               .clock = [&] { return now; }, .log = [](std::string_view) {}});
  std::string body = "GIF89a";  // refused after the limit: cheap, and the limit comes first
  auto status = [&](const std::string& id, const std::string& secret) {
    // Signed with the moving clock, so the date stays valid when the test advances the time.
    return ask(service, sign(id, secret, body, now), body).status;
  };
  // Three queries at the same instant use up the burst. Each is refused as a picture with 415 but
  // still counts; the fourth finds the budget empty.
  EXPECT_EQ(status(f.keyId, f.secret), 415);
  EXPECT_EQ(status(f.keyId, f.secret), 415);
  EXPECT_EQ(status(f.keyId, f.secret), 415);
  auto limited = ask(service, sign(f.keyId, f.secret, body, now), body);
  EXPECT_EQ(limited.status, 429);
  ASSERT_EQ(limited.headers.size(), 1u);
  // At one query per second the next one is free after one second.
  EXPECT_EQ(limited.headers[0], (std::pair<std::string, std::string>("Retry-After", "1")));
  // Another key has its own budget; a refused signature spends none.
  auto store = reco::TargetStore::open(f.dir / "targets");
  // The service was set up before this key existed, so the 415 below also shows that it finds keys
  // added to the folder later.
  auto [other, otherSecret] = store->createClientKey("second");
  EXPECT_EQ(status(other, otherSecret), 415);
  // 401 and not 429, although this key's budget is empty: the signature is checked before the
  // limit.
  EXPECT_EQ(status(f.keyId, "wrong"), 401);
  // One second gives back one query: the next call passes the limit and the one after it is
  // refused again.
  now += 1.0;
  EXPECT_EQ(status(f.keyId, f.secret), 415);
  EXPECT_EQ(status(f.keyId, f.secret), 429);
}

TEST(RecoService, OverHttpATargetAddedWhileRunningIsFound) {
  server_test::TempDir dir;
  auto targets = dir / "targets";
  auto store = reco::TargetStore::open(targets);
  ASSERT_TRUE(store->add({.image = reco::encodePng(reco::syntheticPicture(90, 320, 320)), .name = "old"}).added);
  auto [keyId, secret] = store->createClientKey("http");
  std::vector<std::string> log;
  // The log callback runs on the server's threads. The mutex and the log are declared before the
  // server so that they outlive it.
  std::mutex logMutex;
  server::ContentServer srv({.dbPath = (dir / "q.db").string(),
                             .secret = server_test::kSecret,
                             .log = [&](std::string_view l) {
                               std::lock_guard lock(logMutex);
                               log.emplace_back(l);
                             },
                             .targetsDir = targets.string()});
  ASSERT_TRUE(srv.start()) << srv.error();
  httplib::Client client("127.0.0.1", srv.port());
  auto query = [&](const std::string& body) {
    // No clock is set for this server, so the date must be the real time.
    std::string date = reco::httpDate(std::time(nullptr));
    httplib::Headers headers{{"X-Qiro-Key", keyId},
                             {"X-Qiro-Date", date},
                             {"X-Qiro-Signature", reco::signRequest(secret, "POST", kPath, date,
                                                                    std::vector<std::uint8_t>(body.begin(), body.end()))}};
    return client.Post(kPath, headers, body, "image/jpeg");
  };
  auto poster = reco::syntheticPicture(91, 320, 320);
  auto v = reco::renderView(poster, {.tiltDeg = 10, .scale = 0.6}, 3);
  std::string body(v.bytes.begin(), v.bytes.end());
  // Asked before the poster is a target. The empty answer proves that the later hit comes from the
  // addition and not from a likeness to "old".
  auto first = query(body);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 200);
  EXPECT_EQ(json::parse(first->body)["results"], json::array());

  // Added through the test's own store while the server runs; nothing tells the server about it,
  // so it has to notice the change in the folder.
  ASSERT_TRUE(store->add({.image = reco::encodePng(poster), .name = "new", .id = "fresh"}).added);
  auto added = std::chrono::steady_clock::now();
  bool found = false;
  // The new target has two seconds to show up, asked for about every 50 ms. Later than that counts
  // as a failure.
  while (!found && std::chrono::steady_clock::now() - added < std::chrono::seconds(2)) {
    auto r = query(body);
    ASSERT_TRUE(r);
    auto reply = json::parse(r->body);
    found = !reply["results"].empty() && reply["results"][0]["id"] == "fresh";
    if (!found) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(found);

  // Unsigned over HTTP, and the size limit before the body is read.
  auto unsigned_ = client.Post(kPath, body, "image/jpeg");
  ASSERT_TRUE(unsigned_);
  EXPECT_EQ(unsigned_->status, 401);
  // Sends only a head that announces `length` bytes, with no body behind it, so an answer can only
  // come from a server that decides on the head. "Connection: close" is needed because
  // rawRequest() reads until the server closes.
  auto announce = [&](const std::string& path, std::size_t length) {
    return server_test::rawRequest(srv.port(), "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: image/jpeg\r\n"
                                   "Content-Length: " + std::to_string(length) + "\r\nConnection: close\r\n\r\n");
  };
  // These heads carry no key, yet the answer is 413 and not 401: the size is refused before the
  // signature is looked at.
  EXPECT_EQ(announce(kPath, server::kMaxQueryBytes + 1).status, 413);
  // The forms keep their own, small limit.
  EXPECT_EQ(announce("/vopa/qiro/api/version", 100 * 1024).status, 413);
  // Stopped first, so that the log is complete when it is read.
  srv.stop();
  std::lock_guard lock(logMutex);
  ASSERT_FALSE(log.empty());
  for (const auto& line : log) EXPECT_EQ(line.find(secret), std::string::npos) << line;
}

TEST(RecoCli, OperatorCommandsOnTheTargetFolder) {
  server_test::TempDir dir;
  std::string targets = (dir / "targets").string();
  auto poster = reco::syntheticPicture(55, 400, 300);
  server_test::writeFile(dir / "poster.png", [&] {
    auto b = reco::encodePng(poster);
    return std::string(b.begin(), b.end());
  }());
  // Almost the poster itself: untilted, at 0.95 of its size, in a slightly larger JPEG. It serves
  // as the near duplicate that `target add` must refuse.
  auto v = reco::renderView(poster, {.scale = 0.95, .jpegQuality = 80, .width = 420, .height = 320}, 1);
  server_test::writeFile(dir / "copy.jpg", std::string(v.bytes.begin(), v.bytes.end()));
  // A tilted, smaller view, as a phone would see the poster; this one is for the queries.
  auto q = reco::renderView(poster, {.tiltDeg = 20, .scale = 0.6}, 2);
  server_test::writeFile(dir / "view.jpg", std::string(q.bytes.begin(), q.bytes.end()));
  // "transx" holds text where a number belongs. That must lead to a warning while the target is
  // still added.
  server_test::writeFile(dir / "record.json", R"({"bundleAndroid":"http://x/a.glb","transx":"left"})");
  server_test::writeFile(dir / "junk.png", "not a picture");

  auto key = server_test::runCli({"client-key", "add", "--targets", targets, "phone"});
  ASSERT_EQ(key.code, 0) << key.err;
  // The command prints the key id, a space, the secret and a line break; the secret is shown here
  // and not in the listing below.
  auto space = key.out.find(' ');
  ASSERT_NE(space, std::string::npos);
  std::string keyId = key.out.substr(0, space), secret = key.out.substr(space + 1);
  ASSERT_EQ(secret.back(), '\n');
  secret.pop_back();
  EXPECT_EQ(secret.size(), 64u);
  auto keys = server_test::runCli({"client-key", "list", "--targets", targets});
  EXPECT_NE(keys.out.find(keyId + "\tphone"), std::string::npos);
  EXPECT_EQ(keys.out.find(secret), std::string::npos);

  auto add = server_test::runCli({"target", "add", "--targets", targets, (dir / "poster.png").string(), "--name",
                                  "Poster", "--id", "poster", "--metadata", (dir / "record.json").string(),
                                  "--width-m", "0.3"});
  ASSERT_EQ(add.code, 0) << add.err;
  EXPECT_EQ(add.out.rfind("poster\trating ", 0), 0u) << add.out;
  EXPECT_NE(add.err.find("warning: metadata: \"transx\" is not a number"), std::string::npos) << add.err;

  auto copy = server_test::runCli({"target", "add", "--targets", targets, (dir / "copy.jpg").string(), "--name", "Copy"});
  // Refused, and the message names the target it resembles, so the operator can tell which one is
  // in the way.
  EXPECT_EQ(copy.code, 1);
  EXPECT_NE(copy.err.find("too similar to target poster ("), std::string::npos) << copy.err;
  EXPECT_NE(copy.err.find(" matching points)"), std::string::npos) << copy.err;

  auto list = server_test::runCli({"target", "list", "--targets", targets});
  EXPECT_NE(list.out.find("poster\tPoster\t"), std::string::npos) << list.out;
  // The width in metres given above, and the size of the picture in pixels.
  EXPECT_NE(list.out.find("\t0.3\t400x300\t"), std::string::npos) << list.out;

  // Both index modes must give the same answer. The second file is no picture, so the exit code is
  // 1 although the first was recognised: one bad file does not stop the others but shows in the
  // code.
  for (const char* mode : {"inverted", "exhaustive"}) {
    auto query = server_test::runCli({"target", "query", "--targets", targets, "--index", mode,
                                      (dir / "view.jpg").string(), (dir / "junk.png").string()});
    EXPECT_EQ(query.code, 1) << mode;
    // The output has one JSON object per line, in the order of the files.
    auto first = query.out.substr(0, query.out.find('\n'));
    auto reply = json::parse(first);
    ASSERT_EQ(reply["results"].size(), 1u) << mode << ": " << first;
    EXPECT_EQ(reply["results"][0]["id"], "poster");
    // Parses all the rest, which must therefore be a single object: further output would make
    // parse() throw, while the closing line break is ignored as blank space.
    auto second = json::parse(query.out.substr(query.out.find('\n') + 1));
    EXPECT_TRUE(second.contains("error"));
  }

  auto rate = server_test::runCli({"target", "rate", (dir / "poster.png").string()});
  EXPECT_EQ(rate.code, 0);
  EXPECT_EQ(rate.out.rfind("rating ", 0), 0u);
  EXPECT_EQ(server_test::runCli({"target", "rate", (dir / "junk.png").string()}).code, 1);

  // Broken metadata is accepted with a warning and stored byte for byte, as the read-back below
  // shows.
  server_test::writeFile(dir / "bad.json", "{oops");
  auto meta = server_test::runCli({"target", "set-metadata", "--targets", targets, "poster", (dir / "bad.json").string()});
  EXPECT_EQ(meta.code, 0);
  EXPECT_NE(meta.err.find("not a JSON object"), std::string::npos);
  EXPECT_EQ(reco::TargetStore::open(targets)->get("poster")->metadata, "{oops");

  EXPECT_EQ(server_test::runCli({"target", "remove", "--targets", targets, "poster"}).code, 0);
  // The same command again: the target is gone, so this is a failure with code 1.
  EXPECT_EQ(server_test::runCli({"target", "remove", "--targets", targets, "poster"}).code, 1);
  EXPECT_EQ(server_test::runCli({"client-key", "remove", "--targets", targets, keyId}).code, 0);
  // An unknown command or missing arguments give 2, which sets a wrong call apart from a correct
  // one that failed.
  EXPECT_EQ(server_test::runCli({"target", "frobnicate", "--targets", targets}).code, 2);
  EXPECT_EQ(server_test::runCli({"target", "query", "--targets", targets}).code, 2);
  EXPECT_EQ(server_test::runCli({"target"}).code, 2);
}

// A shard of the service must accept the same clients: the key goes folder to folder, never
// through the output, and a different secret under a taken id is refused.
TEST(RecoCli, ClientKeyCopiedToAShardFolder) {
  server_test::TempDir dir;
  std::string first = (dir / "first").string(), shard = (dir / "shard").string();
  auto key = server_test::runCli({"client-key", "add", "--targets", first, "phone"});
  ASSERT_EQ(key.code, 0) << key.err;
  std::string keyId = key.out.substr(0, key.out.find(' '));
  // Takes the 64 characters behind the space and so leaves out the line break.
  std::string secret = key.out.substr(key.out.find(' ') + 1, 64);

  for (int round = 0; round < 2; ++round) {  // a second copy of the same key is no error
    auto copy = server_test::runCli({"client-key", "copy", "--targets", first, "--to", shard, keyId});
    EXPECT_EQ(copy.code, 0) << copy.err;
    EXPECT_EQ(copy.out.find(secret), std::string::npos);
    EXPECT_EQ(copy.err.find(secret), std::string::npos);
  }
  // The output did not contain the secret, so it is compared inside the shard's own store.
  EXPECT_EQ(reco::TargetStore::open(shard)->clientKeySecret(keyId), secret);
  // The label given when the key was created moves along with it.
  EXPECT_NE(server_test::runCli({"client-key", "list", "--targets", shard}).out.find(keyId + "\tphone"), std::string::npos);

  // The copied key signs queries the shard's service accepts.
  auto store = reco::TargetStore::open(shard);
  auto poster = reco::syntheticPicture(91, 320, 400);
  ASSERT_TRUE(store->add({.image = reco::encodePng(poster), .name = "poster", .id = "p"}).added);
  server::RecoService service({.targetsDir = shard, .clock = [] { return kNow; }, .log = [](std::string_view) {}});
  auto v = reco::renderView(poster, {.tiltDeg = 10, .scale = 0.6}, 3);
  std::string body(v.bytes.begin(), v.bytes.end());
  auto reply = ask(service, sign(keyId, secret, body), body);
  EXPECT_EQ(reply.status, 200) << reply.body;
  EXPECT_NE(reply.body.find("\"id\":\"p\""), std::string::npos) << reply.body;

  std::string other(64, 'a');
  // The secret has a valid form, so the refusal is due to the id being taken. The check after it
  // makes sure the stored secret was not replaced.
  EXPECT_FALSE(store->importClientKey(keyId, "thief", other));
  EXPECT_EQ(store->clientKeySecret(keyId), secret);
  // An id that is not of the usual form is turned away, here one with a quote and a piece of SQL.
  EXPECT_FALSE(store->importClientKey("k1'; DROP TABLE client_keys", "x", other));
  // A proper, free id with a secret that is too short. The next line takes the same id with 64
  // characters, so the length alone made the difference.
  EXPECT_FALSE(store->importClientKey("k0123456789abcdef", "x", "short"));
  EXPECT_TRUE(store->importClientKey("k0123456789abcdef", "x", other));

  // The key does not exist in the source folder, a failure with 1; the call after it lacks --to
  // and is a usage error with 2.
  EXPECT_EQ(server_test::runCli({"client-key", "copy", "--targets", first, "--to", shard, "k00000000000000ff"}).code, 1);
  EXPECT_EQ(server_test::runCli({"client-key", "copy", "--targets", first, keyId}).code, 2);
}

}  // namespace
