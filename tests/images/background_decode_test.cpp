// Pictures decoded on the worker thread: the same results as decoding on the spot, in any number.
#include "platform/images/background_decode.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

using namespace platform;
using namespace platform::images;

namespace {

// As a frame loop: results arrive when the frame thread publishes them.
bool waitDone(const PendingDecode& job) {
  // At most 5000 rounds with a pause of a millisecond, so a job that never finishes fails its test
  // after some seconds and does not hang the run.
  for (int i = 0; i < 5000 && !job.isDone(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Called on this thread in every round with no time to wait: it lets finished results be
    // published, which isDone() depends on.
    waitForBackgroundDecodes(0);
  }
  return job.isDone();
}

}  // namespace

TEST(BackgroundDecode, ResultsMatchDecodingOnTheSpotForFilesBytesAndFailures) {
  // The process id keeps test runs going on at the same time out of each other's folder.
  const auto dir = std::filesystem::temp_directory_path() / ("qiro-bgdecode-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::vector<std::vector<std::uint8_t>> files;
  std::vector<PendingDecode> jobs;
  for (int i = 0; i < 60; ++i) {
    // Every picture has its own width, 3 to 62, and its own red value, at most 59 x 4 = 236, so
    // results handed to the wrong job would show.
    Bitmap b = Bitmap::filled(3 + i, 2 + i % 5, Bitmap::RGBA32, {static_cast<std::uint8_t>(i * 4), 10, 200, 255});
    files.push_back(*encodePng(b).value);
    const auto path = dir / (std::to_string(i) + ".png");
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(files.back().data()),
                                                static_cast<std::streamsize>(files.back().size()));
    // Odd numbers decode from a path, even ones from memory. All sixty are queued before the first
    // is waited for.
    jobs.push_back(i % 2 ? decodeFileInBackground(path.string()) : decodeInBackground(files.back()));
  }
  for (int i = 0; i < 60; ++i) {
    ASSERT_TRUE(waitDone(jobs[i])) << i;
    DecodeResult r = jobs[i].take();
    ASSERT_TRUE(r) << i << ": " << r.error;
    DecodeResult here = decode(files[i]);
    EXPECT_EQ(r.value->width, here.value->width);
    EXPECT_EQ(r.value->pixels, here.value->pixels) << i;
    EXPECT_FALSE(jobs[i].take()) << "a result is taken once";
  }

  // A null error accepts any message that is not empty. files[5] is 3 + 5 = 8 pixels wide, twice
  // the side its limits allow.
  struct Bad {
    PendingDecode job;
    const char* error;
  } bad[] = {
      {decodeFileInBackground((dir / "missing.png").string()), "cannot read the file"},
      {decodeInBackground({1, 2, 3}), nullptr},
      {decodeInBackground(files[5], DecodeLimits{.maxSide = 4}), nullptr},
  };
  for (auto& b : bad) {
    ASSERT_TRUE(waitDone(b.job));
    DecodeResult r = b.job.take();
    EXPECT_FALSE(r);
    EXPECT_FALSE(r.error.empty());
    if (b.error) {
      EXPECT_EQ(r.error, b.error);
    }
  }
  // A job nobody waits for is let go; the worker goes on with the next.
  { PendingDecode dropped = decodeInBackground(files[0]); }
  // Finishing this job shows that the worker got past the dropped one.
  PendingDecode after = decodeInBackground(files[1]);
  ASSERT_TRUE(waitDone(after));
  EXPECT_TRUE(after.take());
  EXPECT_TRUE(PendingDecode().isDone()) << "a job never made is no wait";
  std::filesystem::remove_all(dir);
}
