// Which record links reach the system's opener, and how the desktop opener is run: as its own
// process that is reaped, with the URL as a plain argument.
#include "content/urls.h"
#include "platform/runtime/engine.h"
#include "platform/system/system.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <sys/stat.h>

namespace {

TEST(OpenUrl, OnlyWebPhoneAndMailLinksAreOpened) {
  struct Case {
    const char* url;
    bool opened;
  };
  const Case cases[] = {
      {"https://example.org/page", true},
      {"http://example.org", true},
      {"HTTPS://Example.org/", true},
      {"tel:+4930123456", true},
      {"tel://0301234", true},
      {"mailto:shop@example.org?subject=Hi", true},
      {"MAILTO:a@b.c", true},
      {"file:///etc/passwd", false},
      {"/etc/passwd", false},
      {"javascript:alert(1)", false},
      {"market://details?id=x", false},
      {"ftp://example.org/f", false},
      {"smb://host/share", false},
      {"--help", false},
      {"-https://example.org", false},
      {"https:example.org", false},
      {"https://", false},
      {"tel:", false},
      {"mailto", false},
      {"", false},
      {"https://example.org/a b", false},
      {"https://example.org/\nfile:///x", false},
      {" https://example.org", false},  // the caller trims; the rule itself does not guess
  };
  for (const Case& c : cases) EXPECT_EQ(content::isOpenableUrl(c.url), c.opened) << '"' << c.url << '"';
}

// A stand-in opener on PATH that writes its arguments and its process id, so a test can see what
// it was given and whether it was reaped.
class DesktopOpener : public ::testing::Test {
 protected:
  testsupport::TempDir dir{"qiro-opener"};
  platform::Engine engine;
  std::string oldPath;

  void SetUp() override {
    const auto script = dir / "xdg-open";
    std::ofstream(script) << "#!/bin/sh\necho $$ > \"" << (dir / "pid").string() << ".tmp\"\n"
                          << "for a in \"$@\"; do echo \"arg:$a\"; done > \"" << (dir / "args").string() << "\"\n"
                          << "mv \"" << (dir / "pid").string() << ".tmp\" \"" << (dir / "pid").string() << "\"\n";
    chmod(script.c_str(), 0755);
    oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (dir.path().string() + ":" + oldPath).c_str(), 1);
    platform::system::install(engine, platform::system::makeDesktopBackend());
  }
  void TearDown() override {
    setenv("PATH", oldPath.c_str(), 1);
  }
  // Waits (bounded, real time) for the opener to have run.
  bool ran() const {
    for (int i = 0; i < 500 && !std::filesystem::exists(dir / "pid"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return std::filesystem::exists(dir / "pid");
  }
  std::string read(const char* name) const {
    std::ifstream in(dir / name);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

TEST_F(DesktopOpener, TheUrlIsOneArgumentAndTheOpenerIsReaped) {
  platform::system::openURL("https://example.org/a?b=1&c=$(true);x");
  ASSERT_TRUE(ran());
  EXPECT_EQ(read("args"), "arg:https://example.org/a?b=1&c=$(true);x\n");
  const std::string pid = std::to_string(std::stol(read("pid")));
  // A zombie keeps its /proc entry until its parent waits for it.
  bool gone = false;
  for (int i = 0; i < 500 && !gone; ++i) {
    gone = !std::filesystem::exists("/proc/" + pid);
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(gone) << "the opener " << pid << " was never reaped";
}

TEST_F(DesktopOpener, AUrlThatWouldReadAsAnOptionIsNotHandedOver) {
  platform::system::openURL("--manual");
  platform::system::openURL("");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(std::filesystem::exists(dir / "pid"));
}

}  // namespace
