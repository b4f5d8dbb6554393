// Decodes picture files on a worker thread, so that a frame never waits for a decoder.
//
//   platform::images::PendingDecode job = platform::images::decodeFileInBackground(path);
//   co_await job;                                  // a frame task: resumes once it is decoded
//   platform::images::DecodeResult r = job.take(); // on the frame thread
//   if (!r) log::warning(...r.error...);
//
// Threading: one worker thread, started on first use, takes jobs in the order they were asked
// for and hands each result back through the job's own shared state (under a mutex); nothing it
// does touches the engine, the log or any scene object. The frame thread only asks isDone() and
// takes the result. A job nobody waits for any more (its PendingDecode gone) is skipped. The
// worker ends with the process. Reading the file is part of the job: a file that cannot be read
// is a failed result ("cannot read the file").
#pragma once

#include "platform/images/codec.h"

#include <memory>
#include <string>
#include <vector>

namespace platform::images {

class PendingDecode {
 public:
  PendingDecode() = default;
  bool valid() const { return static_cast<bool>(job_); }
  // True once the result is there (and for a job that was never made).
  bool isDone() const;
  // The result; call once, after isDone(). A second call gives a failure.
  DecodeResult take();

  struct Job;

 private:
  friend PendingDecode decodeFileInBackground(std::string path, DecodeLimits limits);
  friend PendingDecode decodeInBackground(std::vector<std::uint8_t> bytes, DecodeLimits limits);
  std::shared_ptr<Job> job_;
};

// A result counts as there (isDone) only from the call of this that follows its decoding: the
// frame thread calls it once a frame, so results arrive at the same point of a frame. It waits
// (real time, at most maxSeconds; 0: not at all) until every job asked for so far is done and
// says whether they are. A virtual clock waits, so that it never runs ahead of the worker.
bool waitForBackgroundDecodes(double maxSeconds);

PendingDecode decodeFileInBackground(std::string path, DecodeLimits limits = {});
PendingDecode decodeInBackground(std::vector<std::uint8_t> bytes, DecodeLimits limits = {});

}  // namespace platform::images
