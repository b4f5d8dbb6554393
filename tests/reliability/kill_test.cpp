// kill -9 during every kind of write the app and the server do, then a clean start: the writer
// (qiro-crash-writer, the product's own code) is killed at a seeded random moment of its loop of
// writes, and a fresh start on the same folder must find the last finished write or the one under
// way, whole, and no unfinished file left behind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "platform/files/files.h"
#include "platform/runtime/log.h"
#include "reco/target_store.h"
#include "server/studio/uploads.h"
#include "tests/reliability/write_kinds.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

struct Kind {
  const char* name;
  int maxDelayMs;  // kills land between the first write's start and this long after it
  int trials;
};

// What a killed writer reported: whether it got going, and the last write it finished.
struct Killed {
  bool ready = false;
  std::uint64_t done = 0;
  std::string output;
  bool leftUnfinished = false;  // an unfinished file was there before the clean start
};

// Reads from fd until `until` or the end of the stream; false at the end of the stream.
bool readFor(int fd, std::string& into, std::chrono::steady_clock::time_point until) {
  char buffer[4096];
  while (std::chrono::steady_clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    into.append(buffer, static_cast<std::size_t>(n));
    if (into.find("ready\n") != std::string::npos) return true;
  }
  return true;
}

bool anyUnfinished(const fs::path& dir) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.starts_with(platform::files::kPartialPrefix) || name.find(".tmp") != std::string::npos ||
        name.starts_with(".upload-") || name.ends_with("-journal")) {
      return true;
    }
  }
  return false;
}

Killed writeAndKill(const std::string& kind, const fs::path& dir, std::chrono::microseconds delay) {
  Killed k;
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return k;
  std::string exe = QIRO_CRASH_WRITER;
  std::string folder = dir.string(), kindArg = kind;
  char* argv[] = {exe.data(), kindArg.data(), folder.data(), nullptr};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    int devnull = ::open("/dev/null", O_WRONLY);
    if (devnull >= 0) ::dup2(devnull, 2);
    ::execv(argv[0], argv);
    ::_exit(127);
  }
  ::close(out[1]);
  // Start-up is not timed (a sanitizer build starts slowly); only the moment of the kill is.
  k.ready = readFor(out[0], k.output, std::chrono::steady_clock::now() + std::chrono::seconds(60)) &&
            k.output.find("ready\n") != std::string::npos;
  if (k.ready) std::this_thread::sleep_for(delay);
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  char buffer[4096];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) k.output.append(buffer, static_cast<std::size_t>(n));
  ::close(out[0]);
  // Only whole lines count: a line cut by the kill was not reported.
  std::size_t start = 0;
  for (std::size_t end; (end = k.output.find('\n', start)) != std::string::npos; start = end + 1) {
    if (k.output.compare(start, 5, "done ") == 0) k.done = std::stoull(k.output.substr(start + 5, end - start - 5));
  }
  k.leftUnfinished = anyUnfinished(dir);
  return k;
}

void PrintTo(const Kind& kind, std::ostream* out) { *out << kind.name; }

class KillDuringWrites : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override { platform::log::setStderr(false); }
  void TearDown() override { platform::log::setStderr(true); }
};

TEST_P(KillDuringWrites, ACleanStartFindsTheOldOrTheNewWriteWholeAndNothingUnfinished) {
  const Kind kind = GetParam();
  std::mt19937 rng(20261224u + static_cast<unsigned>(std::string(kind.name).size()));
  std::uniform_int_distribution<int> delayUs(0, kind.maxDelayMs * 1000);
  int cut = 0;
  std::uint64_t mostDone = 0;
  for (int trial = 0; trial < kind.trials; ++trial) {
    testsupport::TempDir dir("qiro-kill");
    const auto delay = std::chrono::microseconds(delayUs(rng));
    Killed k = writeAndKill(kind.name, dir.path(), delay);
    ASSERT_TRUE(k.ready) << kind.name << ": the writer did not start: " << k.output;
    ASSERT_EQ(k.output.find("FAIL"), std::string::npos) << k.output;
    cut += k.leftUnfinished;
    mostDone = std::max(mostDone, k.done);
    // The clean start: this process has none of the writer's state.
    try {
      reliability::checkAfterKill(kind.name, dir.path(), k.done);
    } catch (const std::exception& e) {
      ADD_FAILURE() << kind.name << " trial " << trial << " (killed after " << delay.count() << " us, " << k.done
                    << " writes done): " << e.what();
    }
  }
  // How often a kill cut a write half-way, for whoever reads the test log.
  RecordProperty("cut_mid_write", cut);
  std::printf("%s: %d of %d kills left an unfinished file; up to %llu writes done\n", kind.name, cut, kind.trials,
              static_cast<unsigned long long>(mostDone));
}

INSTANTIATE_TEST_SUITE_P(EveryKindOfWrite, KillDuringWrites,
                         ::testing::Values(Kind{"prefs", 40, 8}, Kind{"picture-cache", 40, 8},
                                           Kind{"share-picture", 40, 8}, Kind{"bundle-cache", 40, 8},
                                           Kind{"server-db", 40, 8}, Kind{"targets", 300, 8},
                                           Kind{"upload", 40, 8}),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           for (char& c : name) c = c == '-' ? '_' : c;
                           return name;
                         });

}  // namespace

namespace {

// A process id that belonged to a process which has ended.
pid_t goneProcess() {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return pid;
}

TEST(UnfinishedWrites, TheServerRemovesWhatAGoneWriterLeftAndKeepsWhatARunningOneWrites) {
  testsupport::TempDir dir("qiro-leftovers");
  const std::string gone = std::to_string(goneProcess()), running = std::to_string(::getpid());
  auto touch = [](const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "half";
  };
  // The target folder's files and the studio's uploads name their writer.
  const fs::path images = dir / "targets/images", uploads = dir / "content/studio/images";
  touch(images / ("t1.png.tmp" + gone + "-123"));
  touch(images / ("t2.png.tmp" + running + "-456"));
  touch(images / "t3.png");
  touch(images / "t4.png.tmpnotapid");
  touch(uploads / (".upload-" + gone + "-0123456789abcdef"));
  touch(uploads / (".upload-" + running + "-0123456789abcdef"));
  touch(uploads / "poster.png");

  reco::TargetStore::open(dir / "targets");
  EXPECT_EQ(server::studio::removeUnfinishedUploads(dir / "content"), 1);
  EXPECT_FALSE(fs::exists(images / ("t1.png.tmp" + gone + "-123")));
  EXPECT_TRUE(fs::exists(images / ("t2.png.tmp" + running + "-456")));
  EXPECT_TRUE(fs::exists(images / "t3.png"));
  EXPECT_TRUE(fs::exists(images / "t4.png.tmpnotapid"));
  EXPECT_FALSE(fs::exists(uploads / (".upload-" + gone + "-0123456789abcdef")));
  EXPECT_TRUE(fs::exists(uploads / (".upload-" + running + "-0123456789abcdef")));
  EXPECT_TRUE(fs::exists(uploads / "poster.png"));
}

}  // namespace
