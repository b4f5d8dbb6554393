// Work handed to the background worker comes back to the frame thread at a fixed point.
#include "platform/runtime/background_job.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace platform;

// A finished job and a delivered result are two states: isDone() turns true only after
// waitForBackgroundJobs, and take() hands the value out once, so a second take() throws
// std::logic_error.
TEST(BackgroundJob, AResultCountsOnlyFromTheNextWaitAndIsTakenOnce) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  BackgroundResult<std::string> job = runInBackground([done] {
    done->store(true);
    return std::string("read");
  });
  // The flag is set inside the job, before its return, so the short sleep after this loop gives
  // the worker time to finish. The loop gives up after 2000 tries instead of hanging the test.
  for (int i = 0; i < 2000 && !done->load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_FALSE(job.isDone()) << "finished, but not yet handed over";
  ASSERT_TRUE(waitForBackgroundJobs(5));
  ASSERT_TRUE(job.isDone());
  EXPECT_EQ(job.take(), "read");
  EXPECT_THROW(job.take(), std::logic_error);
}

TEST(BackgroundJob, JobsRunInOrderAThrowComesBackAndADroppedJobIsSkipped) {
  // The gate holds the first job, so the other three are queued, and one of them dropped, before
  // the worker can reach them.
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  auto order = std::make_shared<std::vector<int>>();  // written by the worker only
  auto blocker = runInBackground([gate, order] {
    gate.wait();
    order->push_back(1);
    return 1;
  });
  auto failing = runInBackground([order]() -> int {
    order->push_back(2);
    throw std::runtime_error("no feed");
  });
  {
    auto dropped = runInBackground([order] {
      order->push_back(3);
      return 3;
    });
  }  // nobody waits for it any more
  auto last = runInBackground([order] {
    order->push_back(4);
    return 4;
  });
  release.set_value();
  ASSERT_TRUE(waitForBackgroundJobs(5));
  // There is no 3: its result object went out of scope while the gate was still shut. The 2 is
  // there because the failing job pushes before it throws.
  EXPECT_EQ(*order, (std::vector<int>{1, 2, 4}));
  EXPECT_EQ(blocker.take(), 1);
  try {
    failing.take();
    ADD_FAILURE() << "the job's throw should come back";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "no feed");
  }
  EXPECT_EQ(last.take(), 4);
  EXPECT_TRUE(BackgroundResult<int>().isDone()) << "a job never made counts as done";
}
