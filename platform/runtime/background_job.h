// Runs a piece of self-contained work (reading a reply, preparing what a screen will show) on a
// worker thread, and hands its result to a frame task.
//
//   platform::BackgroundResult<Feed> job = platform::runInBackground([body = std::move(body)] { return read(body); });
//   co_await job;              // a frame task: resumes in a later frame, once the result is there
//   Feed feed = job.take();    // on the frame thread; rethrows what the work threw
//
// The work must touch nothing the frame thread owns (engine, scenes, the log, the trace, the
// folders' settings): give it copies of what it needs. Jobs run one after another, in the order
// they were handed in, on one worker thread of their own (started on first use). A result counts
// as there only from the next waitForBackgroundJobs, which the app's poll step calls once a frame,
// so it arrives at the same point of a frame however fast the worker was; a virtual clock waits
// there, so that no run depends on this machine's speed. A job whose BackgroundResult is gone
// before it started is skipped.
#pragma once

#include "platform/runtime/background_worker.h"

#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace platform {

namespace detail {
BackgroundWorker& backgroundJobWorker();
}

template <class T>
class BackgroundResult {
 public:
  BackgroundResult() = default;
  bool valid() const { return static_cast<bool>(state_); }
  // True once the result is there (and for a job that was never made).
  bool isDone() const { return !state_ || detail::backgroundJobWorker().published(state_->ticket); }
  // The result; call once, after isDone().
  T take() {
    if (!state_) throw std::logic_error("no background job was started");
    if (!isDone()) throw std::logic_error("the background job has not finished");
    std::lock_guard lock(state_->mutex);
    if (state_->error) std::rethrow_exception(std::exchange(state_->error, nullptr));
    if (!state_->value) throw std::logic_error("the background job's result was taken already");
    T out = std::move(*state_->value);
    state_->value.reset();
    return out;
  }

 private:
  struct State {
    std::mutex mutex;  // guards value and error
    std::optional<T> value;
    std::exception_ptr error;
    BackgroundWorker::Ticket ticket = 0;
  };
  template <class F>
  friend auto runInBackground(F work) -> BackgroundResult<std::invoke_result_t<F&>>;
  std::shared_ptr<State> state_;
};

template <class F>
auto runInBackground(F work) -> BackgroundResult<std::invoke_result_t<F&>> {
  using T = std::invoke_result_t<F&>;
  BackgroundResult<T> result;
  result.state_ = std::make_shared<typename BackgroundResult<T>::State>();
  using State = typename BackgroundResult<T>::State;
  result.state_->ticket =
      detail::backgroundJobWorker().submit([weak = std::weak_ptr<State>(result.state_), work = std::move(work)]() mutable {
        auto state = weak.lock();
        if (!state) return;
        std::optional<T> value;
        std::exception_ptr error;
        try {
          value.emplace(work());
        } catch (...) {
          error = std::current_exception();
        }
        std::lock_guard lock(state->mutex);
        state->value = std::move(value);
        state->error = error;
      });
  return result;
}

// Waits (real time, at most maxSeconds; 0: not at all) until every job handed in so far is done,
// then makes the finished ones count as there; true when all are.
bool waitForBackgroundJobs(double maxSeconds);

}  // namespace platform
