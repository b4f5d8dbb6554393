// The target folder: records, near-copies, generations seen by a running recognizer, damaged
// folders, counters and client keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include "reco/feature_file.h"
#include "reco/generation.h"
#include "reco/recognizer.h"
#include "reco/target_store.h"
#include "reco/views.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// The seed decides the picture, so calls with different seeds give different pictures and the same
// seed gives the same one. Without an id the store makes one up.
reco::NewTarget target(std::uint32_t seed, const std::string& name, std::optional<std::string> id = std::nullopt) {
  return {.image = reco::encodePng(reco::syntheticPicture(seed, 320, 320)), .name = name, .id = id};
}

// Polls in real time: the recognizer's watcher thread loads generations on its own.
template <typename F>
bool within(double seconds, F condition) {
  // The steady clock does not jump when the system time is set, so the limit holds.
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // One last try, because the condition may have come true during the final sleep; it also gives a
  // limit of zero seconds one check.
  return condition();
}

TEST(TargetStore, AddListSetMetadataRemove) {
  testsupport::TempDir dir;
  auto store = reco::TargetStore::open(dir.path());
  auto added = store->add({.image = reco::encodePng(reco::syntheticPicture(1, 300, 200)),
                           .name = "poster",
                           .metadata = R"({"bundleAndroid":""})",
                           .widthM = 0.42});
  ASSERT_TRUE(added.added) << added.error;
  // No id was given above, so this is the one the store made.
  EXPECT_EQ(added.id.size(), 32u);
  EXPECT_GE(added.rating.stars, 3);
  auto record = store->get(added.id);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->name, "poster");
  EXPECT_EQ(record->width, 300);
  EXPECT_EQ(record->height, 200);
  EXPECT_EQ(record->widthM, 0.42);
  // Text that is not JSON is stored as it stands. The rules for metadata are reported by
  // metadataWarnings and do not stop a write.
  EXPECT_TRUE(store->setMetadata(added.id, std::string("not json")));
  EXPECT_EQ(store->get(added.id)->metadata, "not json");
  // An unknown id is answered with false and creates no record.
  EXPECT_FALSE(store->setMetadata("nobody", std::nullopt));
  ASSERT_EQ(store->list().size(), 1u);
  // Only the lengths are compared, which relies on the encoder giving the same length for the same
  // picture each time.
  EXPECT_EQ(store->image(added.id)->size(), reco::encodePng(reco::syntheticPicture(1, 300, 200)).size());
  EXPECT_TRUE(store->remove(added.id));
  // Removing twice is no error; the second call reports that nothing was there.
  EXPECT_FALSE(store->remove(added.id));
  EXPECT_TRUE(store->list().empty());
}

TEST(TargetStore, RefusesBadInputWithAReason) {
  testsupport::TempDir dir;
  auto store = reco::TargetStore::open(dir.path());
  ASSERT_TRUE(store->add(target(1, "a", "same")).added);
  // Each case has one thing wrong, and the piece of text shows which check refused it. The taken
  // id comes with a new picture (seed 2 against seed 1), so the refusal cannot be put down to
  // likeness.
  struct Case {
    const char* what;
    reco::NewTarget t;
    const char* error;
  } cases[] = {
      {"taken id", target(2, "b", "same"), "a target with id same exists"},
      {"id with a path", target(3, "c", "../x"), "the id must be"},
      {"empty name", target(4, ""), "the name must be"},
      {"not a picture", {.image = {'h', 'i'}, .name = "d"}, "bad picture: not a PNG or JPEG picture"},
      {"plain picture", {.image = reco::encodePng({64, 64, std::vector<std::uint8_t>(64 * 64, 128)}), .name = "e"},
       "too few features"},
      {"bad width", {.image = target(5, "f").image, .name = "f", .widthM = -1.0}, "printed width"},
  };
  for (const auto& c : cases) {
    auto out = store->add(c.t);
    EXPECT_FALSE(out.added) << c.what;
    EXPECT_NE(out.error.find(c.error), std::string::npos) << c.what << ": " << out.error;
  }
  // Only the target added at the start is listed: a refused one leaves no record behind.
  EXPECT_EQ(store->list().size(), 1u);
}

TEST(TargetStore, NearCopyIsRefusedNamingTheTargetAndPoints) {
  testsupport::TempDir dir;
  auto store = reco::TargetStore::open(dir.path());
  auto original = reco::syntheticPicture(9, 400, 300);
  ASSERT_TRUE(store->add({.image = reco::encodePng(original), .name = "original", .id = "orig"}).added);
  // The same photo again, smaller and recompressed: a camera could not tell them apart.
  auto view = reco::renderView(original, {.scale = 0.9, .jpegQuality = 70, .width = 500, .height = 400}, 5);
  auto copy = store->add({.image = view.bytes, .name = "copy"});
  EXPECT_FALSE(copy.added);
  EXPECT_EQ(copy.similarTo, "orig");
  EXPECT_GE(copy.similarPoints, 30);
  // The number in the message must be the one in similarPoints, so the text is built from that
  // field.
  EXPECT_EQ(copy.error, "too similar to target orig (" + std::to_string(copy.similarPoints) + " matching points)");
  // A different picture still goes in, so the refusal above is due to the likeness and not to the
  // folder holding a target already.
  EXPECT_TRUE(store->add(target(10, "different")).added);
}

// A bulk load checks its targets among themselves as well as against the folder: the folder is
// empty here, so only the check within the call can find the copies.
TEST(TargetStore, NearCopiesWithinOneCallAreRefusedAndDistinctTargetsAllGoIn) {
  testsupport::TempDir dir;
  auto store = reco::TargetStore::open(dir.path());
  auto original = reco::syntheticPicture(9, 400, 300);
  auto copy = reco::renderView(original, {.scale = 0.9, .jpegQuality = 70, .width = 500, .height = 400}, 5);
  // The second copy is also turned by 8 degrees and has its own size, so it differs from the first
  // copy as well as from the original.
  auto again = reco::renderView(original, {.rollDeg = 8, .scale = 0.8, .jpegQuality = 80, .width = 480, .height = 400}, 6);
  // The copies stand at positions 2 and 4, after the original and between distinct targets.
  // Outcomes are matched to this list by position, so the index sets below must change when an
  // entry is moved or added.
  std::vector<reco::NewTarget> batch = {
      {.image = reco::encodePng(original), .name = "original", .id = "orig"},
      target(40, "a", "a"),
      {.image = copy.bytes, .name = "copy", .id = "copy"},
      target(41, "b", "b"),
      {.image = again.bytes, .name = "copy again", .id = "copy2"},
      target(42, "c", "c"),
  };
  auto outcomes = store->addMany(batch);
  ASSERT_EQ(outcomes.size(), batch.size());
  for (std::size_t i : {0u, 1u, 3u, 5u}) EXPECT_TRUE(outcomes[i].added) << *batch[i].id << ": " << outcomes[i].error;
  for (std::size_t i : {2u, 4u}) {
    const auto& out = outcomes[i];
    EXPECT_FALSE(out.added) << *batch[i].id;
    // A refused target gets an empty id in its outcome even though the caller supplied one.
    EXPECT_TRUE(out.id.empty());
    // Both copies must name the original. The second must not name the first, which was refused
    // itself and is no target to be compared with.
    EXPECT_EQ(out.similarTo, "orig") << *batch[i].id;
    EXPECT_GE(out.similarPoints, 30);
    EXPECT_EQ(out.error, "too similar to target orig (" + std::to_string(out.similarPoints) + " matching points)");
  }
  std::vector<std::string> listed;
  for (const auto& r : store->list()) listed.push_back(r.id);
  // Sorted so that the check does not depend on the order in which the store lists its records.
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<std::string>{"a", "b", "c", "orig"}));
  // The refused ids were not taken: the same id with a distinct picture goes in later.
  EXPECT_TRUE(store->add(target(43, "copy", "copy")).added);

  // Without the check (a caller that knows its targets are distinct) every one goes in.
  testsupport::TempDir other;
  // A second, empty folder is needed because several ids of the batch are already taken in the
  // first one.
  auto unchecked = reco::TargetStore::open(other.path());
  for (const auto& out : unchecked->addMany(batch, false)) EXPECT_TRUE(out.added) << out.error;
}

TEST(TargetStore, RunningRecognizerSeesAddAndRemoveWithinTwoSeconds) {
  testsupport::TempDir dir;
  auto store = reco::TargetStore::open(dir.path());
  ASSERT_TRUE(store->add(target(20, "first", "first")).added);
  // The default options are kept here on purpose of the test: nothing below calls refresh(), so a
  // new generation can only arrive through the watcher.
  reco::Recognizer recognizer(dir.path().string());
  auto picture = reco::syntheticPicture(21, 320, 320);
  auto view = reco::renderView(picture, {.tiltDeg = 20, .scale = 0.6}, 7);
  // The view must name nothing before its target exists; otherwise the wait below could succeed
  // without any new generation being loaded.
  EXPECT_TRUE(recognizer.query(view.bytes).results.empty());

  // Counted from the moment the operator's command is done: extracting the features is the
  // command's time, not the running service's.
  ASSERT_TRUE(store->add({.image = reco::encodePng(picture), .name = "second", .id = "second"}).added);
  EXPECT_TRUE(within(2.0, [&] {
    auto r = recognizer.query(view.bytes);
    return !r.results.empty() && r.results.front().id == "second";
  }));

  ASSERT_TRUE(store->remove("second"));
  // Named no more at once (the record is gone), and out of the index with the next generation.
  EXPECT_TRUE(recognizer.query(view.bytes).results.empty());
  // The count drops from two to one only when a generation without the removed target is loaded,
  // so this waits for the index itself and not for the missing record.
  EXPECT_TRUE(within(2.0, [&] { return recognizer.targetCount() == 1u; }));
}

TEST(TargetStore, FolderCutOffMidWriteServesTheLastGoodGeneration) {
  testsupport::TempDir dir;
  auto store = reco::TargetStore::open(dir.path());
  auto picture = reco::syntheticPicture(30, 320, 320);
  ASSERT_TRUE(store->add({.image = reco::encodePng(picture), .name = "kept", .id = "kept"}).added);
  auto view = reco::renderView(picture, {.scale = 0.6}, 8);
  // The number of the last whole generation, which every fallback below must come back to.
  std::uint64_t good = *reco::detail::readCurrent(dir.path());

  // The callback holds references to these two, so they are declared before the recognizer and
  // outlive it.
  std::vector<std::string> logged;
  std::mutex logMutex;
  reco::Recognizer running(dir.path().string(), {.pollSeconds = 0, .log = [&](const std::string& l) {
    std::lock_guard lock(logMutex);
    logged.push_back(l);
  }});
  ASSERT_EQ(running.query(view.bytes).results.size(), 1u);

  // A writer died after the pointer moved but before the manifest was whole.
  auto manifest = *reco::readFile(reco::detail::generationPath(dir.path(), good));
  // Half of a real manifest begins like a valid one, so the loader has to notice that the rest is
  // absent. It is stored under the next number, good + 1, and the good file stays untouched.
  manifest.resize(manifest.size() / 2);
  // The unnamed stream closes at the end of the statement, so the cut manifest is on disk before
  // CURRENT names it.
  std::ofstream(reco::detail::generationPath(dir.path(), good + 1), std::ios::binary)
      .write(reinterpret_cast<const char*>(manifest.data()), static_cast<std::streamsize>(manifest.size()));
  std::ofstream(dir / "CURRENT") << good + 1 << "\n";
  // A refresh that cannot load the new generation returns false and leaves the loaded one serving.
  EXPECT_FALSE(running.refresh());
  EXPECT_EQ(running.generation(), good);
  EXPECT_EQ(running.query(view.bytes).results.size(), 1u);
  ASSERT_FALSE(logged.empty());
  EXPECT_NE(logged.front().find("generation " + std::to_string(good + 1) + " is unusable"), std::string::npos);

  // A process started on the broken folder also falls back.
  reco::Recognizer fresh(dir.path().string(), {.pollSeconds = 0, .log = [](const std::string&) {}});
  // This recognizer has nothing loaded from before, so it must find the earlier generation in the
  // folder by itself.
  EXPECT_EQ(fresh.generation(), good);
  EXPECT_EQ(fresh.query(view.bytes).results.size(), 1u);

  // A damaged feature file makes its generation unusable as a whole.
  for (const auto& e : fs::directory_iterator(dir / "features")) {
    // Opening for both reading and writing keeps the rest of the file; opening for output alone
    // would empty it. The one byte at offset 40 is overwritten and the file keeps its length if it
    // was longer than that.
    std::fstream f(e.path(), std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(40);
    f.put('\x5a');
  }
  // CURRENT goes back to the generation whose manifest is whole, so the damaged features are what
  // makes it fail.
  std::ofstream(dir / "CURRENT") << good << "\n";
  reco::Recognizer damaged(dir.path().string(), {.pollSeconds = 0, .log = [](const std::string&) {}});
  // With nothing usable left the recognizer still starts, and holds no targets.
  EXPECT_EQ(damaged.targetCount(), 0u);
  // The writer refuses to build on a broken current generation rather than guess.
  std::ofstream(dir / "CURRENT") << good + 1 << "\n";
  EXPECT_THROW(store->add(target(31, "next")), reco::StoreError);
}

TEST(TargetStore, CountsQueriesAndResultsPerDayAndTarget) {
  testsupport::TempDir dir;
  auto store = reco::TargetStore::open(dir.path());
  store->countQuery(std::nullopt);
  store->countQuery(std::string("a"));
  store->countQuery(std::string("a"));
  // The bounds lie outside all real dates, so the rows are found on whatever day the test runs.
  auto rows = store->counts("0000-00-00", "9999-99-99");
  ASSERT_EQ(rows.size(), 2u);
  // The row with the empty id sums up the day: three queries, two of which named a target. The row
  // for "a" counts its own two results.
  EXPECT_EQ(rows[0].targetId, "");
  EXPECT_EQ(rows[0].queries, 3);
  EXPECT_EQ(rows[0].results, 2);
  EXPECT_EQ(rows[1].targetId, "a");
  EXPECT_EQ(rows[1].results, 2);
  EXPECT_EQ(rows[0].day.size(), 10u);
  EXPECT_TRUE(store->counts("1999-01-01", "1999-12-31").empty());
}

TEST(TargetStore, ClientKeysAndTheirSecrets) {
  testsupport::TempDir dir;
  auto store = reco::TargetStore::open(dir.path());
  auto [id, secret] = store->createClientKey("phone app");
  EXPECT_EQ(secret.size(), 64u);
  // The secret is handed back exactly as it was created, not as a digest of it.
  EXPECT_EQ(store->clientKeySecret(id), secret);
  ASSERT_EQ(store->listClientKeys().size(), 1u);
  EXPECT_EQ(store->listClientKeys()[0].name, "phone app");
  // The database holds the client secrets, so other users of the machine must not be able to read
  // it. The mask leaves only that one permission bit, which has to be clear.
  EXPECT_EQ(fs::status(dir / "targets.db").permissions() & fs::perms::others_read, fs::perms::none);
  EXPECT_TRUE(store->removeClientKey(id));
  // Once the key is removed its secret is gone too, and the look-up gives an empty optional.
  EXPECT_FALSE(store->clientKeySecret(id));
}

TEST(TargetStore, MetadataWarningsFollowTheRecordsRules) {
  // An absent key and a key set to null are different: leaving out "rotx" gives no warning, while
  // "rotx":null does. Likewise an empty "bundleAndroid" is accepted where a missing one is
  // reported.
  struct Case {
    const char* text;
    const char* warning;  // nullptr: no warning at all
  } cases[] = {
      {"not json", "not a JSON object"},
      {"[1,2]", "not a JSON object"},
      {"{}", "\"bundleAndroid\" is missing"},
      {R"({"bundleAndroid":"","weblink":"","couponLink":"","tel":""})", nullptr},
      {R"({"bundleAndroid":"http://x/a.glb","weblink":"","couponLink":"","tel":"","transx":0,"transy":"1.5",
           "transz":0,"rotx":0,"roty":0,"rotz":0,"scale":"big","animation":2})",
       "\"scale\" is not a number"},
      {R"({"bundleAndroid":"http://x/a.mp4","weblink":"","couponLink":"","tel":"","transx":0,"transy":0,
           "transz":0,"rotx":0,"roty":0,"rotz":0,"scale":1,"animation":0,"transparentVideo":"yes"})",
       "\"transparentVideo\" is not a whole number"},
      // The content URL alone: every other key has its default.
      {R"({"bundleAndroid":"http://x/a.mp4"})", nullptr},
      {R"({"bundleAndroid":"http://x/a.glb"})", nullptr},
      {R"({"bundleAndroid":"http://x/a.png","rotx":null})", "\"rotx\" is not a number"},
      {R"({"bundleAndroid":"http://x/a.png","weblink":null})", "\"weblink\" must be text"},
  };
  for (const auto& c : cases) {
    auto warnings = reco::metadataWarnings(c.text);
    if (!c.warning) {
      EXPECT_TRUE(warnings.empty()) << c.text << ": " << (warnings.empty() ? "" : warnings[0]);
      continue;
    }
    // One matching warning is enough; a case may cause others as well. Only the cases with nullptr
    // require the list to be empty.
    bool found = false;
    for (const auto& w : warnings) found |= w.find(c.warning) != std::string::npos;
    EXPECT_TRUE(found) << c.text;
  }
}

TEST(TargetStore, RatingTellsWeakPicturesApart) {
  auto good = reco::TargetStore::rate(reco::encodePng(reco::syntheticPicture(3, 400, 400)));
  EXPECT_GE(good.stars, 4);
  EXPECT_TRUE(good.hint.empty());
  reco::GrayPicture plain{400, 400, std::vector<std::uint8_t>(400 * 400, 200)};
  // A 40 x 40 checkerboard of 5-pixel squares in the middle of an even grey, one hundredth of the
  // area. At (180, 180) the sum 36 + 36 is even and gives 255; at (185, 180) 37 + 36 is odd and
  // gives 0. There is detail to find, but all of it in one spot, which must rate low.
  for (int y = 180; y < 220; ++y)
    for (int x = 180; x < 220; ++x) plain.pixels[y * 400 + x] = (x / 5 + y / 5) % 2 ? 0 : 255;
  auto weak = reco::TargetStore::rate(plain);
  EXPECT_LE(weak.stars, 1);
  EXPECT_FALSE(weak.hint.empty());
  // Bytes that are no picture throw; they are not given a low rating.
  EXPECT_THROW(reco::TargetStore::rate(std::vector<std::uint8_t>{1, 2, 3}), reco::BadPicture);
}

}  // namespace
