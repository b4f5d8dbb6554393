/*
 * Checks which strings may serve as a file name and how whole files are written, replaced and
 * tidied up. safe_name returns an accepted name unchanged; writeAllBytes and readAllBytes are
 * tried on real files in a TempDir. configure sets process-wide folders and also removes
 * unfinished writes from data and cache, so leftovers have to be in place before it is called.
 */
#include "platform/files/files.h"
#include "platform/files/safe_name.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

using platform::files::safe_name;

TEST(SafeName, RefusesNamesThatAreNotOneFileInTheFolder) {
  // The length 3 is needed for the name with a NUL inside: without it the string would stop at
  // "a", a valid name. The limit lies between 255 and 256 bytes.
  struct Case { std::string name; bool ok; } cases[] = {
      {"photo.jpg", true}, {"photo.jpg?size=2", true}, {"..photo", true}, {"...", true}, {" ", true},
      {"", false}, {".", false}, {"..", false}, {"a/b", false}, {"..\\x", false}, {"/etc", false},
      {std::string("a\0b", 3), false}, {std::string(255, 'x'), true}, {std::string(256, 'x'), false},
  };
  for (auto& c : cases) {
    auto r = safe_name(c.name);
    EXPECT_EQ(r.has_value(), c.ok) << c.name;
    if (r) {
      EXPECT_EQ(*r, c.name);
    }
  }
}

TEST(Files, WriteAllBytesReplacesWholeFilesAndLeavesNoTemporaries) {
  testsupport::TempDir dir;
  // The folder "sub" does not exist yet; writeAllBytes has to create it.
  std::string path = (dir / "sub" / "f.bin").string();
  ASSERT_TRUE(platform::files::writeAllBytes(path, {1, 2, 3}));
  ASSERT_TRUE(platform::files::writeAllBytes(path, {9}));
  EXPECT_EQ(*platform::files::readAllBytes(path), std::vector<std::uint8_t>{9});
  int n = 0;
  // Counts every entry, so a temporary left by either write would make it two.
  for (auto& e : std::filesystem::directory_iterator(dir / "sub")) (void)e, ++n;
  EXPECT_EQ(n, 1);
  EXPECT_FALSE(platform::files::readAllBytes((dir / "missing").string()));
  // A folder where the file should be: refused, nothing lost.
  std::filesystem::create_directories(dir / "taken");
  EXPECT_FALSE(platform::files::writeAllBytes((dir / "taken").string(), {1}));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "taken"));
}

TEST(Files, TheLongestFileNameIsWrittenAndUnfinishedWritesAreRemovedAtStart) {
  testsupport::TempDir dir;
  // 255 is the usual limit for one file name, so a temporary called after the target plus a suffix
  // could not be created.
  const std::string longest = (dir / std::string(255, 'n')).string();
  EXPECT_TRUE(platform::files::writeAllBytes(longest, {7})) << "the unfinished name must not outgrow the limit";

  // What a write cut short by a kill leaves, next to files that only look similar.
  const std::filesystem::path data = dir / "data", cache = dir / "cache";
  std::filesystem::create_directories(data);
  std::filesystem::create_directories(cache);
  const std::string partial = std::string(platform::files::kPartialPrefix) + "0123456789abcdef";
  // Each name misses the pattern in one way: no prefix, an ending only, a tail that is not sixteen
  // hex digits, or seventeen digits in place of sixteen.
  const std::vector<std::string> kept = {"photo.png", "photo.png.tmp123", std::string(platform::files::kPartialPrefix) + "xyz",
                                         partial + "0"};
  for (const auto& name : kept) std::ofstream(data / name) << "keep";
  std::ofstream(data / partial) << "half";
  std::ofstream(cache / (std::string(platform::files::kPartialPrefix) + "ffffffffffffffff")) << "half";
  std::filesystem::create_directories(cache / "bundles");

  platform::files::configure({data.string(), cache.string(), (dir / "assets").string()});
  std::vector<std::string> left;
  for (auto& e : std::filesystem::directory_iterator(data)) left.push_back(e.path().filename().string());
  // A directory is listed in no promised order, so both lists are sorted before they are compared.
  std::sort(left.begin(), left.end());
  std::vector<std::string> expected = kept;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(left, expected);
  std::vector<std::string> inCache;
  for (auto& e : std::filesystem::directory_iterator(cache)) inCache.push_back(e.path().filename().string());
  EXPECT_EQ(inCache, std::vector<std::string>{"bundles"});
  // Moves the process-wide paths off the temporary folder before that goes away.
  platform::files::configure({"data", "cache", "assets"});
}
