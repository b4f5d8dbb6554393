/*
 * Each line passes through write(), which either parks it in the list held for the calling thread
 * or sends it to stderr and the sink. A hold affects only its own thread. Lines parked there come
 * out when writeHeld() replays them through write().
 */
#include "platform/runtime/log.h"

#include <cstdio>

namespace platform::log {
namespace {
Sink& sink() {
  static Sink s;
  return s;
}
bool& toStderr() {
  static bool enabled = true;
  return enabled;
}
thread_local Held* heldHere = nullptr;
}  // namespace

const char* levelName(Level level) {
  switch (level) {
    case Level::info: return "info";
    case Level::warning: return "warning";
    case Level::error: return "error";
  }
  return "info";
}

void write(Level level, std::string_view text) {
  if (heldHere) {
    heldHere->lines.emplace_back(level, std::string(text));
    return;
  }
  if (toStderr()) {
    std::fprintf(stderr, "[%s] %.*s\n", levelName(level), static_cast<int>(text.size()), text.data());
  }
  if (sink()) sink()(level, text);
}

// Keeping the outer list lets holds nest, provided they end in reverse order.
HoldOnThisThread::HoldOnThisThread(Held& into) : previous_(std::exchange(heldHere, &into)) {}
HoldOnThisThread::~HoldOnThisThread() { heldHere = previous_; }

void writeHeld(Held& held) {
  // Moved out first because write() may append to this same list while a hold on it is active.
  auto lines = std::move(held.lines);
  held.lines.clear();
  for (auto& [level, text] : lines) write(level, text);
}

void setSink(Sink s) { sink() = std::move(s); }
void setStderr(bool enabled) { toStderr() = enabled; }

std::string redactUrl(std::string_view url) {
  auto cut = url.find_first_of("?#");
  if (cut != std::string_view::npos) url = url.substr(0, cut);
  std::string out(url);
  // user:password@ before the host
  auto scheme = out.find("://");
  if (scheme != std::string::npos) {
    auto hostStart = scheme + 3;
    auto hostEnd = out.find('/', hostStart);
    auto at = out.rfind('@', hostEnd == std::string::npos ? out.size() : hostEnd);
    if (at != std::string::npos && at >= hostStart) out.erase(hostStart, at + 1 - hostStart);
  }
  return out;
}

}  // namespace platform::log
