// System services the app asks the device for: open a URL, quit, the app's version, the screen
// orientation, the share sheet, the vibrator, the torch, and the push token entry.
//
//   platform::system::openURL("market://details?id=...");
//   platform::system::setOrientation(platform::system::Orientation::portrait);
//   sub_ = platform::system::onPushToken([](auto& provider, auto& token) { ... });
//   platform::system::onPushToken(*this, [this](auto& provider, auto& token) { ... });
//
// The functions here write each call's trace line ("open-url URL", "quit", "orientation
// portrait|auto", "share FILE", "vibrate", "torch on|off"), whatever the backend; a backend does
// the device's part: the headless one nothing more, the desktop one uses the desktop's own opener.
// Devices a machine lacks are said so, never faked.
//
// The state behind them (the backend, the orientation, the push-token entry, the before-quit
// callbacks) is a service of the current engine, so each engine has its own:
//   platform::system::install(engine, platform::system::makeDesktopBackend());
// An engine that was given none gets the headless backend on first use. Main thread only.
#pragma once

#include "platform/runtime/subscription.h"

#include <functional>
#include <memory>
#include <string>

namespace platform {
class Engine;
}

namespace platform::system {

enum class Orientation { portrait, automatic };

class Backend {
 public:
  virtual ~Backend() = default;
  virtual void openURL(const std::string& url) = 0;
  virtual void setOrientation(Orientation o) = 0;
  // Shares one file; false when the device has no share sheet.
  virtual bool share(const std::string& path) = 0;
  // One standard vibration; false when there is no vibrator.
  virtual bool vibrate() = 0;
  virtual bool setTorch(bool on) = 0;
  // Whether the camera has a torch at all; setTorch fails without one.
  virtual bool hasTorch() const = 0;
};

// Has every device and does nothing with it: the calls are seen in the trace only. `torch` false
// stands for a camera without a torch (setTorch then fails, as on such a device).
std::unique_ptr<Backend> makeHeadlessBackend(bool torch = true);
// Opens URLs with xdg-open (an argument vector, never a shell); share sheet, vibrator and torch
// are reported as missing on a desktop.
std::unique_ptr<Backend> makeDesktopBackend();

// Installs the system service with this backend into the engine (or gives the installed one
// this backend).
void install(Engine& engine, std::unique_ptr<Backend> backend);
// The current engine's backend.
Backend& backend();

void openURL(const std::string& url);
// The one way the app quits (a quit button, the back key on the menu, the window closing, the
// runner's script): the before-quit callbacks run first (what quitting ends, such as a full-screen
// video, says so before the quit line), then the "quit" line, then the engine stops after this
// frame.
void quit();
[[nodiscard]] Subscription beforeQuit(std::function<void()> callback);
void setOrientation(Orientation o);
Orientation orientation();
bool share(const std::string& path);
bool vibrate();
bool setTorch(bool on);
bool hasTorch();
// The build's version text, e.g. "1.0.0".
std::string appVersion();

// ---- push token entry --------------------------------------------------------------------------
// The push integration hands in (provider, token); listeners get it at once. A token that arrives
// before anyone listens is kept and handed to the next listener, as a push service would.
// A listener stays while its Subscription lives, or while the owner it is bound to lives.
using PushListener = std::function<void(const std::string& provider, const std::string& token)>;
[[nodiscard]] Subscription onPushToken(PushListener listener);
void onPushToken(const Object& owner, PushListener listener);
void deliverPushToken(const std::string& provider, const std::string& token);

}  // namespace platform::system
