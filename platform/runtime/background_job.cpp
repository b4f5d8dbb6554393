/*
 * Holds the one worker that background jobs share and makes its finished results visible when
 * asked.
 */
#include "platform/runtime/background_job.h"

namespace platform {

namespace detail {
BackgroundWorker& backgroundJobWorker() {
  static BackgroundWorker worker;
  return worker;
}
}  // namespace detail

bool waitForBackgroundJobs(double maxSeconds) {
  BackgroundWorker& worker = detail::backgroundJobWorker();
  const bool idle = worker.waitIdle(maxSeconds);
  // Runs after a timeout too, when some jobs may still be unfinished.
  worker.publish();
  return idle;
}

}  // namespace platform
