#include "platform/files/files.h"
#include "platform/files/safe_name.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>

using platform::files::safe_name;

TEST(SafeName, RefusesNamesThatAreNotOneFileInTheFolder) {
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
  std::string path = (dir / "sub" / "f.bin").string();
  ASSERT_TRUE(platform::files::writeAllBytes(path, {1, 2, 3}));
  ASSERT_TRUE(platform::files::writeAllBytes(path, {9}));
  EXPECT_EQ(*platform::files::readAllBytes(path), std::vector<std::uint8_t>{9});
  int n = 0;
  for (auto& e : std::filesystem::directory_iterator(dir / "sub")) (void)e, ++n;
  EXPECT_EQ(n, 1);
  EXPECT_FALSE(platform::files::readAllBytes((dir / "missing").string()));
  // A folder where the file should be: refused, nothing lost.
  std::filesystem::create_directories(dir / "taken");
  EXPECT_FALSE(platform::files::writeAllBytes((dir / "taken").string(), {1}));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "taken"));
}
