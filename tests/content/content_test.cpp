// The rules the two scan screens share: the segment-named file cache, the consent question with
// both products, the video-look table and spawning under a holder.
#include "content/consent.h"
#include "content/file_cache.h"
#include "content/spawn.h"
#include "content/video_look.h"
#include "tests/support/temp_dir.h"
#include "tests/support/trace_capture.h"

#include "platform/files/files.h"
#include "platform/render/material.h"
#include "platform/runtime/engine.h"
#include "platform/runtime/game_object.h"
#include "platform/runtime/scene.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using content::FileCache;

namespace {

// Points the process-wide data and cache paths into a temporary folder before each test body, so
// dataPath() and everything stored through it stay inside that folder.
class Cache : public ::testing::Test {
 protected:
  testsupport::TempDir dir{"qiro-content"};
  void SetUp() override {
    platform::files::configure({.data = (dir / "data").string(), .cache = (dir / "cache").string(), .assets = ""});
  }
  std::size_t filesInData() const {
    std::size_t n = 0;
    for (auto& e : std::filesystem::recursive_directory_iterator(dir.path())) n += e.is_regular_file() ? 1 : 0;
    return n;
  }
};

}  // namespace

TEST_F(Cache, TheNameIsTheLastSegmentAsWrittenAndHostileOnesHaveNoEntry) {
  const std::string data = platform::files::dataPath();
  struct Case {
    const char* url;
    const char* name;  // nullptr: no entry
  };
  // Only the text after the last slash counts, and it is taken undecoded: "a%2Fb.png" stays one
  // name and does not turn into a folder and a file, and a query is part of the name. Two URLs
  // that end alike therefore share one cache file. An empty segment, dots alone, a backslash and
  // the reserved names give no entry.
  const Case cases[] = {
      {"https://c.example/a/clip.3g2", "clip.3g2"},
      {"https://c.example/b/clip.3g2", "clip.3g2"},  // other folder, same file
      {"https://c.example/clip.3g2?v=2", "clip.3g2?v=2"},
      {"https://c.example/a%2Fb.png", "a%2Fb.png"},
      {"clip.3g2", "clip.3g2"},
      {"https://c.example/dir/", nullptr},
      {"https://c.example/..", nullptr},
      {"https://c.example/.", nullptr},
      {"https://c.example/a\\..\\..\\x", nullptr},
      {"https://c.example/prefs.json", nullptr},
      {"https://c.example/prefs.json.tmp1", nullptr},
      {"https://c.example/.qiro-partial-0123456789abcdef", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    auto path = FileCache::pathFor(c.url);
    if (!c.name) {
      EXPECT_FALSE(path.has_value());
      continue;
    }
    ASSERT_TRUE(path.has_value());
    EXPECT_EQ(*path, data + "/" + c.name);
  }
  // The std::string on the left makes '\0' join as a character; inside a plain literal the name
  // would end at "a" and be accepted.
  EXPECT_FALSE(FileCache::pathFor(std::string("https://c.example/a") + '\0' + "b").has_value());
  // 256 characters is one more than the longest name safe_name accepts.
  EXPECT_FALSE(FileCache::pathFor("https://c.example/" + std::string(256, 'x')).has_value());
}

TEST_F(Cache, AStoredFileIsAHitWithItsBytesAndAMissIsNot) {
  // The path follows from the URL alone, so it exists before anything is stored and the checks
  // below can ask about a file that is not there yet.
  auto path = *FileCache::pathFor("https://c.example/v/clip.3g2");
  EXPECT_FALSE(FileCache::isHit(path));
  EXPECT_FALSE(FileCache::read(path, "video").has_value());
  const std::vector<std::uint8_t> bytes = {0, 1, 2, 255};
  ASSERT_TRUE(FileCache::store(path, bytes, "video"));
  EXPECT_TRUE(FileCache::isHit(path));
  EXPECT_EQ(FileCache::read(path, "video"), bytes);
  // One byte over four: a write that did not cut the old file would read back as 9, 1, 2, 255.
  ASSERT_TRUE(FileCache::store(path, {9}, "video"));  // replaced whole
  EXPECT_EQ(FileCache::read(path, "video"), std::vector<std::uint8_t>{9});
  // A folder of that name is no hit.
  std::filesystem::create_directories(platform::files::dataPath() + "/folder.3g2");
  EXPECT_FALSE(FileCache::isHit(platform::files::dataPath() + "/folder.3g2"));
  // The folder and everything from the question mark on are dropped, so a signature in a query
  // does not get into the log.
  EXPECT_EQ(FileCache::logName(platform::files::dataPath() + "/clip.3g2?sig=secret"), "clip.3g2");
}

TEST(Consent, AsksOnlyOnCarrierDataForUncachedContentOverTheLimit) {
  using content::LimitProduct;
  struct Case {
    bool carrier;
    std::int64_t size;
    std::int32_t limit;
    LimitProduct product;
    bool cached;
    bool ask;
  };
  // The limit counts in units of 1,000,000 bytes: 10 means 10,000,000, and one byte more is the
  // first size that asks. The product field picks the width of that multiplication, which matters
  // only for limits too large for 32 bits.
  const Case cases[] = {
      {true, 10'000'001, 10, LimitProduct::wide64, false, true},
      {true, 10'000'000, 10, LimitProduct::wide64, false, false},  // strictly greater
      {true, 10'000'001, 10, LimitProduct::signed32, false, true},
      {true, 10'000'001, 10, LimitProduct::wide64, true, false},   // cached content never asks
      {false, 50'000'000, 10, LimitProduct::wide64, false, false},  // Wi-Fi, cable or none
      {true, 0, 10, LimitProduct::wide64, false, false},
      // 3000 MB: 64 bits keep it; 32-bit arithmetic wraps it negative, so every size asks.
      {true, 1'000, 3000, LimitProduct::wide64, false, false},
      {true, 1'000, 3000, LimitProduct::signed32, false, true},
      {true, 0, 3000, LimitProduct::signed32, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " over " + std::to_string(c.limit) + " MB");
    EXPECT_EQ(content::mustAskBeforeDownload({c.carrier, c.size, c.limit, c.product, c.cached}), c.ask);
  }
  // 3000 x 1,000,000 is above 2,147,483,647, so 32 bits give 3,000,000,000 - 4,294,967,296 =
  // -1,294,967,296.
  EXPECT_EQ(content::sizeLimitBytes(3000, LimitProduct::signed32), -1294967296);
  EXPECT_EQ(content::sizeLimitBytes(3000, LimitProduct::wide64), 3'000'000'000);
  // 2147 is the last limit that survives 32 bits; 2148 would already pass 2,147,483,647.
  EXPECT_EQ(content::sizeLimitBytes(2147, LimitProduct::signed32), 2'147'000'000);
}

TEST(Consent, TheQuestionNamesTheSizeAndMobileDataOnlyOnCarrier) {
  struct Case {
    std::int64_t size;
    bool carrier;
    const char* text;
  };
  // The size is shown in tenths of a MB, and a tenth of zero is left out: 20,000,000 reads "20",
  // one byte more "20.1", and 5 bytes "0.1". Zero and negative sizes both count as unknown. The
  // largest case makes sure that big numbers are written out and not in exponent form.
  const Case cases[] = {
      {25'300'000, true, "This content is 25.3 MB and you are on mobile data. Download it now?"},
      {25'300'000, false, "This content is 25.3 MB. Download it now?"},
      {20'000'000, true, "This content is 20 MB and you are on mobile data. Download it now?"},
      {20'000'001, false, "This content is 20.1 MB. Download it now?"},  // rounded up, never below the size
      {5, false, "This content is 0.1 MB. Download it now?"},
      {0, true, "The size of this content is not known and you are on mobile data. Download it now?"},
      {-3, false, "The size of this content is not known. Download it now?"},
      {3'000'000'000'000, true, "This content is 3000000 MB and you are on mobile data. Download it now?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + (c.carrier ? " on carrier" : " on wifi"));
    EXPECT_EQ(content::downloadQuestion(c.size, c.carrier), c.text);
  }
}

TEST(Consent, TheIndicatorShowsPerCentOnlyOnceTheSizeIsKnown) {
  // The arguments are the bytes received, then the total; a total of 0 means unknown, whatever has
  // arrived.
  EXPECT_EQ(content::downloadingText(0, 0), "Downloading ...");
  EXPECT_EQ(content::downloadingText(500, 0), "Downloading ...");
  EXPECT_EQ(content::downloadingText(0, 1000), "Downloading 0%");
  EXPECT_EQ(content::downloadingText(999, 1000), "Downloading 99%") << "rounded down: 100% only when all arrived";
  EXPECT_EQ(content::downloadingText(1000, 1000), "Downloading 100%");
  EXPECT_EQ(content::downloadingText(5000, 1000), "Downloading 100%") << "a server sending more than announced";
  // A total of 6,000,000,000 does not fit 32 bits, so this case needs 64-bit counting.
  EXPECT_EQ(content::downloadingText(3'000'000'000ull, 6'000'000'000ull), "Downloading 50%");
}

TEST(VideoLooks, TheTableSetsTheShaderAndOnlyItsOwnParameters) {
  using content::VideoLook;
  // Three shader names in the order opaque, cut off, keyed, then the values expected below as
  // _Cutoff, _thresh and _slope.
  const content::VideoLookSettings s{"opaque", "cutoff", "keyed", 0.25f, 3.0f, 0.5f};
  // The first number decides whether the look is opaque: of the values tried, only 1 is not. The
  // second matters only then, where 1 means colour keyed and the others tried, 0 and 7, mean cut
  // off.
  EXPECT_EQ(content::videoLookFor(0, 1), VideoLook::opaque);
  EXPECT_EQ(content::videoLookFor(2, 0), VideoLook::opaque);
  EXPECT_EQ(content::videoLookFor(1, 1), VideoLook::colourKeyed);
  EXPECT_EQ(content::videoLookFor(1, 0), VideoLook::cutOff);
  EXPECT_EQ(content::videoLookFor(1, 7), VideoLook::cutOff);

  int keyReads = 0;
  // The colour is handed over as a function so that it is read only for the look that needs it;
  // the counter shows that the other two never call it.
  auto key = [&] {
    ++keyReads;
    return glm::vec4(0, 1, 0, 1);
  };
  platform::render::Material opaque, cut, keyed;
  content::applyVideoLook(opaque, VideoLook::opaque, s, key);
  content::applyVideoLook(cut, VideoLook::cutOff, s, key);
  EXPECT_EQ(keyReads, 0);
  content::applyVideoLook(keyed, VideoLook::colourKeyed, s, key);
  EXPECT_EQ(keyReads, 1);
  EXPECT_EQ(opaque.shader(), "opaque");
  EXPECT_FALSE(opaque.getFloat("_Cutoff").has_value());
  EXPECT_EQ(cut.shader(), "cutoff");
  EXPECT_EQ(cut.getFloat("_Cutoff"), 0.25f);
  EXPECT_FALSE(cut.getFloat("_thresh").has_value());
  EXPECT_EQ(keyed.shader(), "keyed");
  EXPECT_EQ(keyed.getFloat("_thresh"), 3.0f);
  EXPECT_EQ(keyed.getFloat("_slope"), 0.5f);
  EXPECT_EQ(keyed.getColor("_keyingColor"), glm::vec4(0, 1, 0, 1));

  // A key colour that cannot be read fails after the shader and floats are set.
  platform::render::Material broken;
  // The exception reaches the caller and the material is not rolled back, so the order of the
  // steps inside applyVideoLook can be seen here: shader and floats first, colour last.
  EXPECT_THROW(content::applyVideoLook(broken, VideoLook::colourKeyed, s,
                                       []() -> glm::vec4 { throw std::runtime_error("no colour"); }),
               std::runtime_error);
  EXPECT_EQ(broken.shader(), "keyed");
  EXPECT_EQ(broken.getFloat("_slope"), 0.5f);
}
