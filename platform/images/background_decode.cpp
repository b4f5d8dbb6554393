/*
 * Decodes pictures on one shared background worker and hands each result back through a Job.
 * Submitting a job yields a ticket, and isDone() asks whether that ticket has been published, not
 * whether decoding has ended. waitForBackgroundDecodes() does the publishing, so results become
 * visible at a point the calling thread chooses.
 */
#include "platform/images/background_decode.h"

#include "platform/runtime/background_worker.h"

#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>

namespace platform::images {

struct PendingDecode::Job {
  std::optional<std::string> path;  // read by the worker, or:
  std::vector<std::uint8_t> bytes;
  DecodeLimits limits;
  std::uint64_t ticket = 0;  // done once the worker's ticket is published
  std::mutex mutex;          // guards result

  DecodeResult result;
};

namespace {

std::optional<std::vector<std::uint8_t>> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

BackgroundWorker& worker() {
  static BackgroundWorker w;
  return w;
}

// Runs on the worker. The slow reading and decoding happen before the lock is taken, so the mutex
// is held only while the result is stored. A set path takes precedence over the bytes.
void finish(PendingDecode::Job& job) {
  DecodeResult result;
  if (job.path) {
    auto bytes = readFile(*job.path);
    if (!bytes) result.error = "cannot read the file";
    else result = decode(*bytes, job.limits);
  } else {
    result = decode(job.bytes, job.limits);
    // Swapping with an empty vector frees the encoded bytes now; clear() would keep the memory for
    // as long as the job lives.
    std::vector<std::uint8_t>().swap(job.bytes);
  }
  std::lock_guard lock(job.mutex);
  job.result = std::move(result);
}

void submit(const std::shared_ptr<PendingDecode::Job>& job) {
  // A job nobody waits for any more is skipped.
  job->ticket = worker().submit([weak = std::weak_ptr<PendingDecode::Job>(job)] {
    // The queue holds only a weak reference; lock() then keeps the job alive until finish()
    // returns, even if the last handle is dropped meanwhile.
    if (auto j = weak.lock()) finish(*j);
  });
}

}  // namespace

bool PendingDecode::isDone() const {
  if (!job_) return true;
  return worker().published(job_->ticket);
}

DecodeResult PendingDecode::take() {
  if (!job_) return DecodeResult{std::nullopt, "no picture was asked for"};
  if (!isDone()) return DecodeResult{std::nullopt, "the picture is not decoded yet"};
  std::lock_guard lock(job_->mutex);
  DecodeResult r = std::move(job_->result);
  // Replaces the moved-from result, so that a second take() gets a clear failure.
  job_->result = DecodeResult{std::nullopt, "the picture was taken already"};
  return r;
}

bool waitForBackgroundDecodes(double maxSeconds) {
  const bool idle = worker().waitIdle(maxSeconds);
  // Runs after a timeout too, so that jobs finished by then can be collected although the function
  // returns false.
  worker().publish();
  return idle;
}

PendingDecode decodeFileInBackground(std::string path, DecodeLimits limits) {
  PendingDecode p;
  p.job_ = std::make_shared<PendingDecode::Job>();
  p.job_->path = std::move(path);
  p.job_->limits = limits;
  submit(p.job_);
  return p;
}

PendingDecode decodeInBackground(std::vector<std::uint8_t> bytes, DecodeLimits limits) {
  PendingDecode p;
  p.job_ = std::make_shared<PendingDecode::Job>();
  p.job_->bytes = std::move(bytes);
  p.job_->limits = limits;
  submit(p.job_);
  return p;
}

}  // namespace platform::images
