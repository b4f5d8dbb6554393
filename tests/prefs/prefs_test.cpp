/*
 * Checks the integer preference store through its file: values written by one Store are read by
 * another on the same path, and unreadable content falls back to defaults until the next write.
 * Trace and log sinks capture what the store reports along the way.
 */
#include "platform/prefs/prefs.h"
#include "platform/runtime/log.h"
#include "platform/runtime/trace.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using platform::prefs::Store;

TEST(Prefs, ValuesSurviveARestartAndAbsentKeysGiveTheirDefault) {
  testsupport::TempDir dir;
  std::string path = (dir / "prefs.json").string();
  std::vector<std::string> traced;
  platform::trace::setSink([&](double, std::string_view k, std::string_view d) { traced.push_back(std::string(k) + " " + std::string(d)); });
  {
    // The scope ends this store before the file is opened again.
    Store s(path);
    EXPECT_EQ(s.getInt("sound", 7), 7);
    s.setInt("sound", 0);
    s.setInt("isFirstStart", 1);
    s.setInt("sound", 1);
  }
  platform::trace::setSink(nullptr);
  Store again(path);
  // The default differs from the stored 1, so a lost value would show.
  EXPECT_EQ(again.getInt("sound", 0), 1);
  EXPECT_EQ(again.getInt("isFirstStart", 0), 1);
  EXPECT_EQ(again.getInt("Vibration", 0), 0);
  // Overwritten values are traced too; reads are not.
  EXPECT_EQ(traced, (std::vector<std::string>{"pref sound 0", "pref isFirstStart 1", "pref sound 1"}));
  // Written whole and atomically: no temporary files stay behind.
  int files = 0;
  for (auto& e : std::filesystem::directory_iterator(dir.path())) (void)e, ++files;
  EXPECT_EQ(files, 1);
}

TEST(Prefs, CorruptOrTruncatedFileIsReportedOnceAndReadAsEmpty) {
  // Cut off, empty, not an object, not JSON, and a value of the wrong type.
  const char* bodies[] = {"{\"sound\": 1, \"Vibr", "", "[1,2]", "\x89PNG garbage", "{\"sound\": \"loud\"}"};
  for (const char* body : bodies) {
    testsupport::TempDir dir;
    std::string path = (dir / "prefs.json").string();
    std::ofstream(path) << body;
    int warnings = 0;
    platform::log::setStderr(false);
    platform::log::setSink([&](platform::log::Level l, std::string_view) { warnings += l == platform::log::Level::warning; });
    Store s(path);
    // Removed right after construction, so only warnings from opening the file count.
    platform::log::setSink(nullptr);
    platform::log::setStderr(true);
    EXPECT_EQ(warnings, 1) << body;
    EXPECT_EQ(s.getInt("sound", 5), 5) << body;
    s.setInt("sound", 0);
    // Opened while `s` still exists, so setInt itself must have written the file.
    EXPECT_EQ(Store(path).getInt("sound", 5), 0) << "the next write repairs the file";
  }
}
