#include "platform/images/background_decode.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <thread>

namespace platform::images {

struct PendingDecode::Job {
  std::optional<std::string> path;  // read by the worker, or:
  std::vector<std::uint8_t> bytes;
  DecodeLimits limits;
  std::mutex mutex;  // guards done and result
  bool done = false;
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

class Worker {
 public:
  static Worker& get() {
    static Worker w;
    return w;
  }
  void submit(std::shared_ptr<PendingDecode::Job> job) {
    {
      std::lock_guard lock(mutex_);
      if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
      queue_.push_back(std::move(job));
    }
    wake_.notify_one();
  }
  bool waitIdle(double maxSeconds) {
    std::unique_lock lock(mutex_);
    return idle_.wait_for(lock, std::chrono::duration<double>(maxSeconds), [&] { return queue_.empty() && !busy_; });
  }
  ~Worker() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
  }

 private:
  void run() {
    while (true) {
      std::shared_ptr<PendingDecode::Job> job;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        if (stopping_) return;
        job = std::move(queue_.front());
        queue_.pop_front();
        busy_ = true;
      }
      // Only the worker's reference is left: nobody waits for it.
      if (job.use_count() != 1) finish(*job);
      std::lock_guard lock(mutex_);
      busy_ = false;
      if (queue_.empty()) idle_.notify_all();
    }
  }

  static void finish(PendingDecode::Job& job) {
    {
      DecodeResult result;
      if (job.path) {
        auto bytes = readFile(*job.path);
        if (!bytes) result.error = "cannot read the file";
        else result = decode(*bytes, job.limits);
      } else {
        result = decode(job.bytes, job.limits);
        std::vector<std::uint8_t>().swap(job.bytes);
      }
      std::lock_guard lock(job.mutex);
      job.result = std::move(result);
      job.done = true;
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  bool busy_ = false;
  std::deque<std::shared_ptr<PendingDecode::Job>> queue_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace

bool PendingDecode::isDone() const {
  if (!job_) return true;
  std::lock_guard lock(job_->mutex);
  return job_->done;
}

DecodeResult PendingDecode::take() {
  if (!job_) return DecodeResult{std::nullopt, "no picture was asked for"};
  std::lock_guard lock(job_->mutex);
  if (!job_->done) return DecodeResult{std::nullopt, "the picture is not decoded yet"};
  DecodeResult r = std::move(job_->result);
  job_->result = DecodeResult{std::nullopt, "the picture was taken already"};
  return r;
}

bool waitForBackgroundDecodes(double maxSeconds) {
  if (!(maxSeconds > 0)) maxSeconds = 0;
  return Worker::get().waitIdle(std::min(maxSeconds, 60.0));
}

PendingDecode decodeFileInBackground(std::string path, DecodeLimits limits) {
  PendingDecode p;
  p.job_ = std::make_shared<PendingDecode::Job>();
  p.job_->path = std::move(path);
  p.job_->limits = limits;
  Worker::get().submit(p.job_);
  return p;
}

PendingDecode decodeInBackground(std::vector<std::uint8_t> bytes, DecodeLimits limits) {
  PendingDecode p;
  p.job_ = std::make_shared<PendingDecode::Job>();
  p.job_->bytes = std::move(bytes);
  p.job_->limits = limits;
  Worker::get().submit(p.job_);
  return p;
}

}  // namespace platform::images
