/*
 * Carries out requests to the device, such as opening a URL, sharing, vibrating and switching the
 * torch, through a backend kept per engine. The free functions first write a trace line where the
 * action has one and then call the backend, so a line records the request and not its success. The
 * same per-engine state holds the orientation, the quit callbacks and the push listeners. A push
 * token that arrives before any listener is parked there and handed over on registration.
 */
#include "platform/system/system.h"

#include "platform/runtime/engine.h"
#include "platform/runtime/log.h"
#include "platform/runtime/trace.h"
#include "platform/runtime/trace_kinds.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <map>
#include <thread>
#include <optional>
#include <vector>

// POSIX leaves this declaration to the program; posix_spawnp needs it to pass our environment on
// to the opener.
extern char** environ;

#ifndef QIRO_VERSION
// Used only when the build does not define the version itself.
#define QIRO_VERSION "0.0.0"
#endif

namespace platform::system {
namespace {

// Touches no device and reports success, except that the torch answers follow the constructor
// flag, so callers can be run with and without a torch.
class HeadlessBackend : public Backend {
 public:
  explicit HeadlessBackend(bool torch) : torch_(torch) {}
  void openURL(const std::string&) override {}
  void setOrientation(Orientation) override {}
  bool share(const std::string&) override { return true; }
  bool vibrate() override { return true; }
  bool setTorch(bool) override { return torch_; }
  bool hasTorch() const override { return torch_; }

 private:
  bool torch_;
};

class DesktopBackend : public Backend {
 public:
  void openURL(const std::string& url) override {
    // The opener reads a leading "-" as one of its options, whatever follows (openURL() refuses
    // such a URL before it comes here; this spawn site does not rely on that).
    if (url.empty() || url.front() == '-') return;
    // An argument vector: the URL can never become shell syntax.
    std::vector<char*> argv = {const_cast<char*>("xdg-open"), const_cast<char*>(url.c_str()), nullptr};
    // The vector must end in a null pointer. The casts only satisfy the signature; posix_spawnp
    // does not change the strings.
    pid_t pid = 0;
    // The error comes back as the return value, not in errno.
    int rc = posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv.data(), environ);
    if (rc != 0) {
      log::warning("cannot open a URL: xdg-open is not available");
      return;
    }
    // The opener may take a while (it starts a browser); a waiter reaps it so no zombie stays.
    std::thread([pid] {
      int status = 0;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  }
  void setOrientation(Orientation) override {}
  bool share(const std::string& path) override {
    log::warning("this desktop has no share sheet; the picture stays at " + path);
    return false;
  }
  // Warns once per backend, while the false result comes back on each call. setTorch() does the
  // same with its own flag.
  bool vibrate() override {
    if (!warnedVibrator_) log::warning("this machine has no vibrator");
    warnedVibrator_ = true;
    return false;
  }
  bool setTorch(bool) override {
    if (!warnedTorch_) log::warning("this machine's camera has no torch");
    warnedTorch_ = true;
    return false;
  }
  bool hasTorch() const override { return false; }

 private:
  bool warnedVibrator_ = false, warnedTorch_ = false;
};

// One engine's system state; see system.h.
class SystemService final : public Service {
 public:
  // An engine that was given no backend works headless with a torch.
  std::unique_ptr<Backend> backend = std::make_unique<HeadlessBackend>(true);
  Orientation orientation = Orientation::portrait;
  CallbackList<const std::string&, const std::string&> pushListeners;
  // Provider and token, one pair at most.
  std::optional<std::pair<std::string, std::string>> pendingPush;
  CallbackList<> beforeQuit;
};

SystemService& state() { return Engine::currentService<SystemService>(); }

}  // namespace

std::unique_ptr<Backend> makeHeadlessBackend(bool torch) { return std::make_unique<HeadlessBackend>(torch); }
std::unique_ptr<Backend> makeDesktopBackend() { return std::make_unique<DesktopBackend>(); }

void install(Engine& engine, std::unique_ptr<Backend> b) {
  // Only the backend is assigned; orientation, listeners and a parked token are not touched here.
  engine.use<SystemService>().backend = b ? std::move(b) : std::make_unique<HeadlessBackend>(true);
}
Backend& backend() { return *state().backend; }

// A refused URL leaves a warning but no trace line, and the backend is not called.
void openURL(const std::string& url) {
  // No device opener takes an empty URL, and some read a leading "-" as an option.
  if (url.empty() || url.front() == '-') {
    log::warning("not opened: a URL cannot start with '-' or be empty");
    return;
  }
  trace::emit(trace::kind::openUrl, url);
  backend().openURL(url);
}

// The callbacks run before the quit line is written and the engine is asked to quit, so what they
// emit comes before that line in the trace.
void quit() {
  state().beforeQuit.invoke("before quit");
  trace::emit(trace::kind::quit);
  Engine::current().requestQuit();
}

Subscription beforeQuit(std::function<void()> callback) { return state().beforeQuit.add(std::move(callback)); }

// Stored here as well as passed on, because orientation() answers from this state and does not ask
// the backend. Any value but portrait is traced as "auto".
void setOrientation(Orientation o) {
  state().orientation = o;
  trace::emit(trace::kind::orientation, o == Orientation::portrait ? "portrait" : "auto");
  backend().setOrientation(o);
}
Orientation orientation() { return state().orientation; }
bool share(const std::string& path) {
  trace::emit(trace::kind::share, path);
  return backend().share(path);
}
bool vibrate() {
  trace::emit(trace::kind::vibrate);
  return backend().vibrate();
}
bool setTorch(bool on) {
  trace::emit(trace::kind::torch, on ? "on" : "off");
  return backend().setTorch(on);
}
bool hasTorch() { return backend().hasTorch(); }
std::string appVersion() { return QIRO_VERSION; }

namespace {

// A token kept from before anyone listened goes to the first listener that comes.
void handOverPending(const PushListener& listener) {
  SystemService& s = state();
  if (!s.pendingPush) return;
  // Copied out before the reset destroys the pair. Resetting before the call means a listener that
  // registers another one from inside its callback cannot get the same token delivered twice.
  auto [provider, token] = *s.pendingPush;
  s.pendingPush.reset();
  Engine::guard("push token entry", [&] { listener(provider, token); });
}

}  // namespace

Subscription onPushToken(PushListener listener) {
  // The listener is passed without a move because handOverPending() still calls it afterwards. The
  // parked token goes to this listener directly, not through the list.
  Subscription sub = state().pushListeners.add(listener);
  handOverPending(listener);
  return sub;
}

void onPushToken(const Object& owner, PushListener listener) {
  state().pushListeners.add(owner, listener);
  handOverPending(listener);
}

// With no listener a newer token replaces the parked one: after A and then B, the first listener
// gets only B. With listeners present nothing is parked, so one that registers later does not see
// this token.
void deliverPushToken(const std::string& provider, const std::string& token) {
  SystemService& s = state();
  if (s.pushListeners.empty()) {
    s.pendingPush = {provider, token};
    return;
  }
  s.pushListeners.invoke("push token entry", provider, token);
}

}  // namespace platform::system
