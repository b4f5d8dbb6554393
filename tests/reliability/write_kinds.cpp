/*
 * Repeats one kind of stored write until the process is killed, and later works out from the files
 * alone which write survived. Writer and check share nothing but the folder: both derive the
 * contents, ids and paths of write G from the number G, so the check can rebuild what should be
 * there and compare it. The writer reports G on standard output once the write has returned, and
 * the last reported number comes back to the check as `done`. The check does the start-up clean-up
 * first, then inspects the one store, and ends with a scan for leftover partial files. The first
 * problem found ends it with an exception.
 */
#include "tests/reliability/write_kinds.h"

#include <sqlite3.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "content/file_cache.h"
#include "platform/bundles/bundle_cache.h"
#include "platform/files/files.h"
#include "platform/json/json.h"
#include "platform/prefs/prefs.h"
#include "platform/runtime/log.h"
#include "reco/target_store.h"
#include "reco/views.h"
#include "scan/ScanUIManager.h"
#include "server/database.h"
#include "server/studio/uploads.h"

namespace reliability {
namespace fs = std::filesystem;

namespace {

// Writer and check both count to this, so a change here needs a fresh folder: keys an older file
// lacks would be reported as lost.
constexpr int kPadKeys = 200;
const char* kBundleUrl = "https://content.example/bundles/poster.glb?sig=abc";
const char* kPictureUrl = "https://content.example/pictures/poster.png";

// Write G's bytes: a header naming G and the length, then a pattern of G, 48 to 336 KiB long.
std::vector<std::uint8_t> payload(std::uint64_t g) {
  // Neighbouring writes differ in length: g = 6 gives 336 KiB, g = 7 drops to 48 KiB, g = 8 gives
  // 96 KiB. A shorter write over a longer one would show if the old tail stayed.
  const std::size_t length = (48 + (g % 7) * 48) * 1024;
  std::string head = "QIRO-WRITE " + std::to_string(g) + " " + std::to_string(length) + "\n";
  std::vector<std::uint8_t> bytes(head.begin(), head.end());
  bytes.reserve(head.size() + length);
  // The i / 4096 term shifts the pattern by one every 4096 bytes, so it does not simply repeat
  // every 251 bytes and a misplaced block is noticed.
  for (std::size_t i = 0; i < length; ++i) bytes.push_back(static_cast<std::uint8_t>((g * 131 + i * 7 + i / 4096) % 251));
  return bytes;
}

// Which write the bytes are, or nothing when they are no whole write.
std::optional<std::uint64_t> whichPayload(const std::vector<std::uint8_t>& bytes) {
  // The header fits well within 64 bytes, so the large pattern is not copied into the string.
  std::string text(bytes.begin(), bytes.begin() + static_cast<long>(std::min<std::size_t>(bytes.size(), 64)));
  unsigned long long g = 0;
  if (std::sscanf(text.c_str(), "QIRO-WRITE %llu", &g) != 1) return std::nullopt;
  // The header only suggests a number; the whole write is rebuilt from it and compared, so a cut,
  // extended or mixed file fails here. A damaged number costs little, since any g yields at most
  // 336 KiB of pattern.
  if (payload(g) != bytes) return std::nullopt;
  return g;
}

// g = 1 gives 2700 times 'b', g = 5 gives 2000 times 'f'. Neighbours differ in both letter and
// length, and the same text comes back only after 130 writes.
std::string announcementText(std::uint64_t g) { return std::string(2000 + g % 5 * 700, static_cast<char>('a' + g % 26)); }

[[noreturn]] void fail(const std::string& why) { throw std::runtime_error(why); }

void say(const std::string& line) {
  std::string text = line + "\n";
  // Unbuffered, so that what was reported before the kill is what the test reads.
  (void)!::write(1, text.data(), text.size());
}

// Writer and check must both call this with the same dir, or the product's paths would point to
// different places.
void configureFolders(const fs::path& dir) {
  platform::files::configure({(dir / "data").string(), (dir / "cache").string(), (dir / "assets").string()});
}

// Whatever unfinished file is left in the folder, by any of the product's naming schemes.
void expectNothingUnfinished(const fs::path& dir) {
  std::error_code ec;
  // A folder that does not exist sets ec, which ends the loop at once and counts as nothing
  // unfinished.
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::string name = it->path().filename().string();
    // Only the last path component is tested, so a test folder whose own name contains .tmp raises
    // no alarm.
    bool unfinished = name.starts_with(platform::files::kPartialPrefix) || name.find(".tmp") != std::string::npos ||
                      name.starts_with(".upload-");
    if (unfinished) fail("unfinished file left: " + it->path().string());
  }
}

// Accepts write G or G + 1 (the one under way when the kill came); with G = 0 also nothing yet.
void expectOneOf(std::optional<std::uint64_t> found, std::uint64_t done, const std::string& what) {
  if (!found) {
    if (done == 0) return;
    fail(what + ": no whole write found after write " + std::to_string(done));
  }
  // With done = 5, writes 5 and 6 pass while 4 and 7 fail. Write 6 may have finished just before
  // the kill, without its line having gone out; 4 would mean that a reported write was lost.
  if (*found != done && *found != done + 1) {
    fail(what + ": holds write " + std::to_string(*found) + " after write " + std::to_string(done) + " was done");
  }
}

reco::NewTarget target(std::uint64_t g) {
  reco::NewTarget t;
  // The check builds the target again and compares the encoded picture, so the picture must depend
  // on g alone.
  t.image = reco::encodePng(reco::syntheticPicture(static_cast<std::uint32_t>(1000 + g), 240, 300));
  t.id = "t" + std::to_string(g);
  t.name = "print " + std::to_string(g);
  t.metadata = R"({"imageUrl":"https://content.example/p)" + std::to_string(g) + R"(.png"})";
  return t;
}

// The targets present after write G: write G adds target G and removes target G - 3.
std::set<std::string> targetsAfter(std::uint64_t g) {
  std::set<std::string> ids;
  // g = 5 gives t3, t4, t5; g = 2 gives t1, t2; g = 0 gives an empty set. The test for g > 2 keeps
  // the unsigned subtraction from wrapping round to a huge start.
  for (std::uint64_t i = g > 2 ? g - 2 : 1; i <= g; ++i) ids.insert("t" + std::to_string(i));
  return ids;
}

// ---- the writers -------------------------------------------------------------------------------

}  // namespace

// Each known kind ends in a loop without exit, so control leaves only by an exception or by the
// kill. In every branch "done" must come after the write has returned, because the check treats a
// reported write as one that must survive.
void writeForever(const std::string& kind, const fs::path& dir) {
  configureFolders(dir);
  if (kind == "prefs") {
    // A file of many keys, as a long-used app has: each change rewrites all of it.
    platform::Json doc = platform::Json::object();
    for (int i = 0; i < kPadKeys; ++i) doc.set("key" + std::to_string(i), platform::Json(static_cast<std::int64_t>(i)));
    // The padded file is written before "ready", so a kill after that line hits a change and not
    // the setup. A file left by an earlier run is kept.
    if (!platform::files::exists((dir / "data/prefs.json").string())) {
      platform::files::writeAllText((dir / "data/prefs.json").string(), doc.dump(2) + "\n");
    }
    platform::prefs::open((dir / "data/prefs.json").string());
    say("ready");
    for (int g = 1;; ++g) {
      platform::prefs::setInt("generation", g);
      say("done " + std::to_string(g));
    }
  }
  if (kind == "picture-cache" || kind == "share-picture") {
    // The two kinds differ in the path and in the function that writes, but both overwrite one
    // fixed file. The check computes the same path again.
    std::string path = kind == "share-picture" ? QIRO::ScanUIManager::sharePath() : *content::FileCache::pathFor(kPictureUrl);
    say("ready");
    for (std::uint64_t g = 1;; ++g) {
      bool ok = kind == "share-picture" ? platform::files::writeAllBytes(path, payload(g))
                                        : content::FileCache::store(path, payload(g), "picture");
      if (!ok) fail("write failed");
      say("done " + std::to_string(g));
    }
  }
  if (kind == "bundle-cache") {
    platform::bundles::BundleCache cache(dir / "cache/bundles");
    say("ready");
    // Each write is a new version of the bundle, which replaces the older one.
    for (std::uint64_t g = 1;; ++g) {
      // The version is g itself, which lets the check compare the number in a file's contents with
      // the version it is cached under.
      if (!cache.store(kBundleUrl, static_cast<std::uint32_t>(g), payload(g))) fail("store failed");
      say("done " + std::to_string(g));
    }
  }
  if (kind == "server-db") {
    auto db = server::Database::open((dir / "server.db").string());
    say("ready");
    for (std::uint64_t g = 1;; ++g) {
      // Rows are only added, so after write G the table holds t1 to tG and the row count alone
      // gives the write number.
      db->addAnnouncement({.title = "t" + std::to_string(g), .content = announcementText(g), .published = 1});
      say("done " + std::to_string(g));
    }
  }
  if (kind == "targets") {
    auto store = reco::TargetStore::open(dir / "targets");
    say("ready");
    for (std::uint64_t g = 1;; ++g) {
      reco::AddOutcome added = store->add(target(g));
      if (!added.added) fail("target not added: " + added.error);
      // The new target is added before the old one goes, so a kill in between leaves four targets.
      // The first removal comes at g = 4 and takes t1.
      if (g > 3 && !store->remove("t" + std::to_string(g - 3))) fail("target not removed");
      say("done " + std::to_string(g));
    }
  }
  if (kind == "upload") {
    say("ready");
    for (std::uint64_t g = 1;; ++g) {
      // The name is the same each time, yet the check takes the number of uploads as the write
      // number, so every call has to leave a file of its own.
      server::studio::storeUpload(dir / "content", server::studio::ContentKind::image, "poster.png", payload(g));
      say("done " + std::to_string(g));
    }
  }
  // Reached only when no kind matched, since none of the loops above ends.
  fail("unknown kind " + kind);
}

// ---- the clean start ---------------------------------------------------------------------------

void checkAfterKill(const std::string& kind, const fs::path& dir, std::uint64_t done) {
  // What the app does first at every start: its folders, then the bundle cache's own leftovers.
  configureFolders(dir);
  platform::bundles::BundleCache cache(dir / "cache/bundles");
  // Runs for every kind and before the scan at the end, which would otherwise report a bundle
  // store cut short.
  cache.removeUnfinishedStores();

  if (kind == "prefs") {
    auto text = platform::files::readAllText((dir / "data/prefs.json").string());
    // The file must be there even when done is 0, because the writer creates it before it says
    // "ready".
    if (!text) fail("the preferences file is gone");
    auto doc = platform::Json::parse(*text);
    if (!doc || !doc->isObject()) fail("the preferences file is no JSON object");
    platform::prefs::open((dir / "data/prefs.json").string());
    for (int i = 0; i < kPadKeys; ++i) {
      // Key i holds the value i, so the default of -1 cannot be mistaken for a stored value.
      if (platform::prefs::getInt("key" + std::to_string(i), -1) != i) fail("key" + std::to_string(i) + " was lost");
    }
    int g = platform::prefs::getInt("generation", 0);
    // Generations start at 1, so the default 0 stands for no write yet and passes only when done
    // is 0.
    expectOneOf(g > 0 ? std::optional<std::uint64_t>(g) : std::nullopt, done, "preferences");
  } else if (kind == "picture-cache" || kind == "share-picture") {
    std::string path = kind == "share-picture" ? QIRO::ScanUIManager::sharePath() : *content::FileCache::pathFor(kPictureUrl);
    std::optional<std::uint64_t> found;
    if (platform::files::exists(path)) {
      auto bytes = platform::files::readAllBytes(path);
      found = bytes ? whichPayload(*bytes) : std::nullopt;
      // No file at all is left for expectOneOf to judge, but a file that exists must be whole,
      // even when no write was reported.
      if (!found) fail("the cached file holds no whole write");
    }
    expectOneOf(found, done, kind);
  } else if (kind == "bundle-cache") {
    std::optional<std::uint64_t> newest;
    int files = 0;
    std::error_code ec;
    for (auto it = fs::directory_iterator(dir / "cache/bundles", ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
      const fs::directory_entry& entry = *it;
      ++files;
      auto bytes = platform::files::readAllBytes(entry.path().string());
      auto g = bytes ? whichPayload(*bytes) : std::nullopt;
      if (!g) fail("cached bundle " + entry.path().filename().string() + " holds no whole write");
      // Ties contents to version: a file holding write 6 must be what the cache finds for version
      // 6.
      if (!cache.isCached(kBundleUrl, static_cast<std::uint32_t>(*g))) fail("a whole bundle file is not found by its version");
      if (!newest || *g > *newest) newest = g;
    }
    // A kill between the new version's rename and the old one's removal leaves both, each whole.
    if (files > 2) fail(std::to_string(files) + " versions of one bundle are kept");
    expectOneOf(newest, done, "bundle cache");
    if (newest && cache.loadBytes(kBundleUrl, static_cast<std::uint32_t>(*newest)) != payload(*newest)) {
      fail("the newest bundle does not load whole");
    }
  } else if (kind == "server-db") {
    auto db = server::Database::open((dir / "server.db").string());
    db->withConnection([](sqlite3* c) {
      sqlite3_stmt* st = nullptr;
      sqlite3_prepare_v2(c, "PRAGMA integrity_check", -1, &st, nullptr);
      // A sound database answers with a single row "ok". If the prepare failed, st is null and the
      // step is skipped.
      bool ok = st && sqlite3_step(st) == SQLITE_ROW &&
                std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, 0))) == "ok";
      // Finalized before fail, which throws and would otherwise leak the statement; finalizing
      // null does nothing.
      sqlite3_finalize(st);
      if (!ok) fail("the database fails its integrity check");
    });
    auto rows = db->listAnnouncements();
    std::set<std::string> titles;
    for (const auto& a : rows) {
      if (!a.title || a.title->size() < 2) fail("an announcement without its title");
      std::uint64_t g = std::stoull(a.title->substr(1));
      // The number in the title says which text belongs to the row, so a title joined to another
      // write's text is caught.
      if (a.content != announcementText(g)) fail("announcement " + *a.title + " has another text");
      titles.insert(*a.title);
    }
    std::uint64_t count = rows.size();
    expectOneOf(count ? std::optional(count) : std::nullopt, done, "announcements");
    for (std::uint64_t g = 1; g <= count; ++g) {
      // Also catches duplicates: three rows t1, t2, t2 give count 3, and then t3 is missing.
      if (!titles.count("t" + std::to_string(g))) fail("announcement t" + std::to_string(g) + " is missing");
    }
    // The server goes on writing; SQLite's own journal of the cut transaction is gone after that.
    db->addAnnouncement({.title = "t" + std::to_string(count + 1), .content = announcementText(count + 1)});
    if (fs::exists(dir / "server.db-journal")) fail("the journal of the cut transaction stays");
  } else if (kind == "targets") {
    std::unique_ptr<reco::TargetStore> store;
    try {
      store = reco::TargetStore::open(dir / "targets");
    } catch (const std::exception& e) {
      fail(std::string("the target folder does not open: ") + e.what());
    }
    std::set<std::string> ids;
    for (const auto& r : store->list()) {
      ids.insert(r.id);
      auto image = store->image(r.id);
      if (!image || *image != target(std::stoull(r.id.substr(1))).image) fail("target " + r.id + " has no whole picture");
    }
    // A write adds one target and removes the oldest: the folder shows the state after G or
    // G + 1, or the step between them (added, not yet removed).
    std::set<std::string> between = targetsAfter(done + 1);
    // With done = 5 the accepted sets are t3 to t5, t4 to t6, and the step between, t3 to t6. Up
    // to done = 2 the next write removes nothing, so there is no such step.
    if (done + 1 > 3) between.insert("t" + std::to_string(done + 1 - 3));
    if (ids != targetsAfter(done) && ids != targetsAfter(done + 1) && ids != between) {
      std::string list;
      for (const auto& id : ids) list += id + " ";
      fail("the folder holds targets " + list + "after write " + std::to_string(done));
    }
    // The recognition side must be able to load what the folder publishes.
    try {
      // Targets present have numbers up to done + 1, so this id cannot clash with one of them.
      store->add(target(done + 100));
    } catch (const std::exception& e) {
      fail(std::string("the folder takes no new target: ") + e.what());
    }
  } else if (kind == "upload") {
    // What the server's studio does when it starts.
    server::studio::removeUnfinishedUploads(dir / "content");
    std::uint64_t count = 0;
    for (const auto& file : server::studio::listUploads(dir / "content")) {
      auto bytes = platform::files::readAllBytes((dir / "content" / file.path).string());
      if (!bytes || !whichPayload(*bytes)) fail("upload " + file.path + " holds no whole write");
      ++count;
    }
    // The number of whole uploads is compared, not the highest write among them: with done = 5
    // there must be 5 or 6 files.
    expectOneOf(count ? std::optional(count) : std::nullopt, done, "uploads");
  } else {
    fail("unknown kind " + kind);
  }
  // Comes last, after the store has been opened and had its chance to clean up, so whatever is
  // still unfinished would stay.
  expectNothingUnfinished(dir);
}


}  // namespace reliability
