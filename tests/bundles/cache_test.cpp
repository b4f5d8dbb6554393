/*
 * Exercises a folder-based cache that keeps downloaded bundles by URL and version. Each test
 * starts with an empty temporary folder and a cache set on a subfolder of it, stores a few bytes,
 * and then checks both what the cache answers and which files are really on disk. Listing the
 * folder is what shows that old versions, temporary files and foreign files are handled as
 * expected, since the cache's own answers would not reveal a stray file.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "platform/bundles/bundle_cache.h"
#include "tests/bundles/glb_edit.h"
#include "tests/bundles/test_support.h"

namespace {

using platform::bundles::BundleCache;
using bundles_test::Bytes;
using bundles_test::listDir;

const std::string kUrl = "https://content.example/bundles/model.glb";

class BundleCacheFiles : public ::testing::Test {
 protected:
  // Must stay above cache_: members are initialised in order of declaration, and the cache takes
  // its path from this one.
  bundles_test::TempDir dir_;
  bundles_test::LogCapture log_;
  BundleCache cache_{dir_.path() / "bundles"};
  const Bytes bytes_{1, 2, 3, 4, 5, 6, 7, 8};
};

TEST_F(BundleCacheFiles, StoredBundleIsCachedAndReadsBack) {
  EXPECT_FALSE(cache_.isCached(kUrl, 1));
  EXPECT_FALSE(cache_.loadBytes(kUrl, 1));
  ASSERT_TRUE(cache_.store(kUrl, 1, bytes_));
  EXPECT_TRUE(cache_.isCached(kUrl, 1));
  EXPECT_EQ(cache_.loadBytes(kUrl, 1), bytes_);
  // The whole URL text is the key, so a changed query string is a different bundle even with the
  // same version number.
  EXPECT_FALSE(cache_.isCached(kUrl + "?v=2", 1));
  EXPECT_FALSE(cache_.isCached(kUrl, 2));
}

TEST_F(BundleCacheFiles, AnotherVersionReplacesTheOldOne) {
  ASSERT_TRUE(cache_.store(kUrl, 1, bytes_));
  ASSERT_TRUE(cache_.store("https://content.example/other.glb", 1, bytes_));
  const Bytes newer{9, 9, 9};
  ASSERT_TRUE(cache_.store(kUrl, 2, newer));
  EXPECT_FALSE(cache_.isCached(kUrl, 1));
  EXPECT_EQ(cache_.loadBytes(kUrl, 2), newer);
  EXPECT_TRUE(cache_.isCached("https://content.example/other.glb", 1));
  // Two files remain, version 2 of kUrl and the other URL's bundle; a third would mean version 1
  // was hidden but not deleted.
  EXPECT_EQ(listDir(cache_.directory()).size(), 2u);
}

TEST_F(BundleCacheFiles, StoreLeavesOnlyTheFinishedFile) {
  ASSERT_TRUE(cache_.store(kUrl, 1, bytes_));
  ASSERT_TRUE(cache_.store(kUrl, 1, Bytes{4, 3, 2, 1}));
  // Comparing the full listing, not just its size, also catches a temporary file left under
  // another name.
  EXPECT_EQ(listDir(cache_.directory()), (std::vector<std::string>{cache_.pathFor(kUrl, 1).filename().string()}));
  EXPECT_EQ(cache_.loadBytes(kUrl, 1), (Bytes{4, 3, 2, 1}));
}

TEST_F(BundleCacheFiles, ClearRemovesBundlesAndLeftoversButNothingElse) {
  ASSERT_TRUE(cache_.store(kUrl, 1, bytes_));
  ASSERT_TRUE(cache_.store("https://content.example/b.glb", 3, bytes_));
  // What an interrupted store leaves behind, and a file that is not the cache's.
  const std::string leftover = cache_.pathFor(kUrl, 4).filename().string() + ".tmp-Ab12Cd";
  // Unfinished stores are recognised by name: a bundle's file name followed by .tmp- and a suffix.
  std::ofstream(cache_.directory() / leftover) << "half";
  std::ofstream(cache_.directory() / "t.png") << "screenshot";
  EXPECT_TRUE(cache_.clear());
  EXPECT_FALSE(cache_.isCached(kUrl, 1));
  EXPECT_FALSE(cache_.isCached("https://content.example/b.glb", 3));
  EXPECT_EQ(listDir(cache_.directory()), (std::vector<std::string>{"t.png"}));
  // Clearing must leave the cache usable, so a store right after it has to work.
  EXPECT_TRUE(cache_.store(kUrl, 1, bytes_));
}

TEST_F(BundleCacheFiles, UnfinishedStoresAreRemovedAtStartAndBundlesKept) {
  ASSERT_TRUE(cache_.store(kUrl, 1, bytes_));
  std::ofstream(cache_.directory() / (cache_.pathFor(kUrl, 2).filename().string() + ".tmp-Zz9yX8")) << "half";
  // Has the .tmp- part, but what stands before it is not a bundle file name, so it must survive.
  // That is why one file is removed and two are left.
  std::ofstream(cache_.directory() / "t.png.tmp-abc") << "not ours";
  EXPECT_EQ(cache_.removeUnfinishedStores(), 1);
  EXPECT_TRUE(cache_.isCached(kUrl, 1));
  EXPECT_EQ(cache_.loadBytes(kUrl, 1), bytes_);
  EXPECT_EQ(listDir(cache_.directory()).size(), 2u);
  EXPECT_EQ(cache_.removeUnfinishedStores(), 0);
}

TEST_F(BundleCacheFiles, ClearOfAMissingFolderSucceeds) {
  BundleCache never(dir_.path() / "never-made");
  // Nothing was stored under this path, and having nothing to remove counts as success.
  EXPECT_TRUE(never.clear());
}

TEST_F(BundleCacheFiles, HostileUrlsOnlyChangeTheHash) {
  // The string with a NUL is built with an explicit length, because the constructor without one
  // would stop at the NUL and test only "nul".
  const std::vector<std::string> urls = {
      "../../x", "/etc/passwd", "..", "", std::string(10000, 'a'), "a/b\\c\n", std::string("nul\0byte", 8), "https://h/%2e%2e/%2f?x=1#y"};
  for (const std::string& url : urls) {
    SCOPED_TRACE(url.substr(0, 40));
    const auto path = cache_.pathFor(url, 7);
    EXPECT_EQ(path.parent_path(), cache_.directory());
    const std::string name = path.filename().string();
    // 64 hash digits plus the 7 characters of "-v7.glb" make 71, whatever the length of the URL.
    EXPECT_EQ(name.size(), 64u + std::string("-v7.glb").size());
    EXPECT_EQ(name.substr(0, 64).find_first_not_of("0123456789abcdef"), std::string::npos);
    ASSERT_TRUE(cache_.store(url, 7, bytes_));
    EXPECT_EQ(cache_.loadBytes(url, 7), bytes_);
  }
  // One file per URL shows that no two of these inputs ended up under the same name.
  EXPECT_EQ(listDir(cache_.directory()).size(), urls.size());
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "x"));
}

TEST_F(BundleCacheFiles, UnusableFolderFailsWithALogLine) {
  // A plain file stands where the cache expects its folder, so neither writing nor reading can
  // work.
  std::ofstream(dir_.path() / "file") << "not a folder";
  BundleCache broken(dir_.path() / "file");
  EXPECT_FALSE(broken.store(kUrl, 1, bytes_));
  EXPECT_FALSE(broken.isCached(kUrl, 1));
  EXPECT_FALSE(broken.loadBytes(kUrl, 1));
  // One line for the store, one for the read; the probe stays quiet.
  EXPECT_EQ(log_.count(platform::log::Level::warning), 2u);
  // Log lines must not contain the URL; its host name is used as the marker to look for.
  for (const auto& line : log_.lines) EXPECT_EQ(line.second.find("content.example"), std::string::npos) << line.second;
}

TEST_F(BundleCacheFiles, EmptyBundleIsNotStored) {
  EXPECT_FALSE(cache_.store(kUrl, 1, Bytes{}));
  // The refused store must not leave an empty entry that would later pass for a cached bundle.
  EXPECT_FALSE(cache_.isCached(kUrl, 1));
}

TEST(BundleCacheHash, IsTheSha256OfTheUrl) {
  // Fixed digests pin the exact form: lowercase hex, 64 digits, taken from the text as given.
  EXPECT_EQ(BundleCache::urlHash(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(BundleCache::urlHash("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
