// One worker thread that runs jobs in the order they were handed in, for work that must not
// hold up a frame (reading and decoding pictures, reading and building content bundles).
//
//   static platform::BackgroundWorker worker;
//   auto ticket = worker.submit([job = std::weak_ptr(state)] { if (auto s = job.lock()) s->run(); });
//   worker.waitIdle(2.0);   // a virtual clock: nothing it was given is left undone
//   worker.publish();       // once a frame, on the frame thread
//   if (worker.published(ticket)) take(state);
//
// A job must touch nothing the frame thread owns (engine, scenes, the log's sinks) except what
// it hands back under its own lock. Its result counts as there only once published: the frame
// thread publishes at one point of its frame, so a result never turns up in the middle of a
// frame's work, where how fast the worker was would decide which frame sees it. The thread
// starts with the first job and ends with the worker: the job that runs then finishes, the ones
// still queued are dropped.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

namespace platform {

class BackgroundWorker {
 public:
  BackgroundWorker() = default;
  BackgroundWorker(const BackgroundWorker&) = delete;
  BackgroundWorker& operator=(const BackgroundWorker&) = delete;

  ~BackgroundWorker() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
  }

  using Ticket = std::uint64_t;

  Ticket submit(std::function<void()> job) {
    Ticket ticket;
    {
      std::lock_guard lock(mutex_);
      if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
      queue_.push_back(std::move(job));
      ticket = ++submitted_;
    }
    wake_.notify_one();
    return ticket;
  }

  // Every job finished by now counts as done from here on.
  void publish() {
    std::lock_guard lock(mutex_);
    published_ = completed_;
  }
  bool published(Ticket ticket) const {
    std::lock_guard lock(mutex_);
    return ticket <= published_;
  }

  // Waits (real time, at most maxSeconds, 60 s at the most) until every job handed in so far is
  // done; true when they are.
  bool waitIdle(double maxSeconds) {
    if (!(maxSeconds > 0)) maxSeconds = 0;
    std::unique_lock lock(mutex_);
    return idle_.wait_for(lock, std::chrono::duration<double>(std::min(maxSeconds, 60.0)),
                          [&] { return queue_.empty() && !busy_; });
  }

 private:
  void run() {
    while (true) {
      std::function<void()> job;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        if (stopping_) return;
        job = std::move(queue_.front());
        queue_.pop_front();
        busy_ = true;
      }
      // A job reports its own failures; one that throws anyway must not end the thread.
      try {
        job();
      } catch (...) {
      }
      job = nullptr;  // what it held goes before the worker says it is idle
      std::lock_guard lock(mutex_);
      busy_ = false;
      ++completed_;  // jobs run in the order of their tickets
      if (queue_.empty()) idle_.notify_all();
    }
  }

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> queue_;
  bool busy_ = false;
  bool stopping_ = false;
  Ticket submitted_ = 0;
  Ticket completed_ = 0;
  Ticket published_ = 0;
  std::thread thread_;
};

}  // namespace platform
