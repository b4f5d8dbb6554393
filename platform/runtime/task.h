// Frame tasks: C++20 coroutines that run on the main thread and suspend between frames.
//
//   platform::Task splashController::leave() {
//     setStatus("Starting ...");
//     co_await platform::wait::seconds(duration);
//     ...
//   }
//   startTask(leave());                    // runs at once up to the first wait
//   co_await request;                      // anything with isDone(): an HTTP request, a scene load
//   co_await startTask(other());           // another task, until it ends whatever its outcome
//   co_await platform::wait::nextFrame();
//   co_await platform::wait::endOfFrame(); // after rendering of this frame
//
// Where each wait resumes in the frame (engine.h): next frame, seconds and isDone() waits in the
// task step after update; end of frame after rendering. wait::seconds(t) resumes in the first frame
// whose time is at least t after the wait began; t <= 0 resumes in the next frame.
//
// A task belongs to the component that started it and ends with that component's object (destroyed
// or deactivated); disabling the component alone does not stop it. Ending destroys the coroutine
// frame, so what it owns is released. A throw inside a task ends it with one error line in the log.
//
// `co_await x` on anything with isDone() waits on a copy of x, checked once a frame. So an
// awaitable must be a shared handle whose copies see the same state (an HTTP request, a scene
// load, a TaskHandle, a FullscreenPlayback hold a shared_ptr); a plain value with a done flag would
// never see the flag change. After a co_await, `this` and every Ref are still good (the task would
// have ended with its object), but raw pointers to other objects may not be: look them up again.
//
// No lambda and no braced temporary in a statement that awaits: the compiler of the toolchain
// (GCC 12) destroys such a temporary's members twice there (docs/engine.md, "Coroutines and the
// compiler"). Name the callback, start the task in its own statement, `co_await` the handle.
#pragma once

#include <coroutine>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

namespace platform {

class Component;

// The steps of one frame, in order (engine.h). `idle` is outside a frame: between frames, or
// before the first one.
enum class FramePhase {
  idle = 0,
  time,
  input,
  poll,
  start,
  update,
  tasks,
  lateUpdate,
  render,
  endOfFrame,
  destruction,
};

struct TaskWait {
  enum class Kind { none, nextFrame, seconds, endOfFrame, until } kind = Kind::none;
  double startTime = 0;
  double seconds = 0;
  std::uint64_t frame = 0;  // the frame in which the wait began
  FramePhase phase = FramePhase::idle;  // where in the frame it began (end-of-frame waits)
  std::function<bool()> ready;
};

struct TaskPromise;

// Shared state of a started task; what `co_await startTask(...)` waits on.
struct TaskStatus {
  bool done = false;
};

class TaskHandle {
 public:
  TaskHandle() = default;
  explicit TaskHandle(std::shared_ptr<TaskStatus> s) : status_(std::move(s)) {}
  bool isDone() const { return !status_ || status_->done; }

 private:
  std::shared_ptr<TaskStatus> status_;
};

template <class T>
concept Completable = requires(const T& t) {
  { t.isDone() } -> std::convertible_to<bool>;
};

namespace detail {
// The engine's clock as the waits see it (implemented in engine.cpp).
double waitClockTime();
std::uint64_t waitClockFrame();
FramePhase waitClockPhase();
}  // namespace detail

struct UntilAwaiter {
  std::function<bool()> ready;
  bool await_ready() const { return ready(); }
  void await_suspend(std::coroutine_handle<TaskPromise> h);
  void await_resume() const {}
};

class Task {
 public:
  using promise_type = TaskPromise;
  using Handle = std::coroutine_handle<TaskPromise>;

  Task() = default;
  explicit Task(Handle h) : h_(h) {}
  Task(Task&& o) noexcept : h_(std::exchange(o.h_, {})) {}
  Task& operator=(Task&& o) noexcept {
    if (this != &o) {
      reset();
      h_ = std::exchange(o.h_, {});
    }
    return *this;
  }
  ~Task() { reset(); }

  Handle release() { return std::exchange(h_, {}); }
  bool valid() const { return static_cast<bool>(h_); }

 private:
  void reset() {
    if (h_) h_.destroy();
    h_ = {};
  }
  Handle h_;
};

struct TaskPromise {
  TaskWait wait;
  std::exception_ptr error;

  Task get_return_object() { return Task(Task::Handle::from_promise(*this)); }
  std::suspend_always initial_suspend() noexcept { return {}; }
  std::suspend_always final_suspend() noexcept { return {}; }
  void return_void() {}
  void unhandled_exception() { error = std::current_exception(); }

  // Anything that reports isDone() is awaited until it does.
  template <class T>
    requires Completable<std::remove_cvref_t<T>>
  UntilAwaiter await_transform(T&& value) {
    auto copy = std::remove_cvref_t<T>(value);
    return UntilAwaiter{[copy] { return copy.isDone(); }};
  }
  template <class A>
    requires(!Completable<std::remove_cvref_t<A>>)
  A&& await_transform(A&& awaiter) {
    return std::forward<A>(awaiter);
  }
};

inline void UntilAwaiter::await_suspend(std::coroutine_handle<TaskPromise> h) {
  auto& w = h.promise().wait;
  w = TaskWait{};
  w.kind = TaskWait::Kind::until;
  w.frame = detail::waitClockFrame();
  w.ready = ready;
}

namespace wait {

struct Seconds {
  double seconds;
  bool await_ready() const { return false; }
  void await_suspend(std::coroutine_handle<TaskPromise> h) const {
    auto& w = h.promise().wait;
    w = TaskWait{};
    w.kind = TaskWait::Kind::seconds;
    w.seconds = seconds;
    w.startTime = detail::waitClockTime();
    w.frame = detail::waitClockFrame();
  }
  void await_resume() const {}
};

struct NextFrame {
  bool await_ready() const { return false; }
  void await_suspend(std::coroutine_handle<TaskPromise> h) const {
    auto& w = h.promise().wait;
    w = TaskWait{};
    w.kind = TaskWait::Kind::nextFrame;
    w.frame = detail::waitClockFrame();
  }
  void await_resume() const {}
};

struct EndOfFrame {
  bool await_ready() const { return false; }
  void await_suspend(std::coroutine_handle<TaskPromise> h) const {
    auto& w = h.promise().wait;
    w = TaskWait{};
    w.kind = TaskWait::Kind::endOfFrame;
    w.frame = detail::waitClockFrame();
    w.phase = detail::waitClockPhase();
  }
  void await_resume() const {}
};

inline Seconds seconds(double s) { return Seconds{s}; }
inline NextFrame nextFrame() { return {}; }
inline EndOfFrame endOfFrame() { return {}; }
// Resumes in the task step of the first frame in which ready() holds (checked once per frame).
inline UntilAwaiter until(std::function<bool()> ready) { return UntilAwaiter{std::move(ready)}; }

}  // namespace wait
}  // namespace platform
