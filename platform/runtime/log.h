// The engine's debug log: plain text lines at three levels, to stderr and to the automation trace.
//
//   platform::log::info("Loading Complete !");
//   platform::log::warning("cache file unreadable: " + path);
//   platform::log::error("bundle refused: truncated chunk");
//
// A line never carries a secret (shared secret, API keys, push tokens, signed URLs): callers
// pass URLs through platform::log::redactUrl() before logging them.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::log {

enum class Level { info, warning, error };

const char* levelName(Level level);  // "info", "warning", "error"

void write(Level level, std::string_view text);
inline void info(std::string_view text) { write(Level::info, text); }
inline void warning(std::string_view text) { write(Level::warning, text); }
inline void error(std::string_view text) { write(Level::error, text); }

// Where lines go besides stderr; the runner points this at the trace. Tests capture lines here.
using Sink = std::function<void(Level, std::string_view)>;
void setSink(Sink sink);
// stderr output can be silenced (tests that provoke errors on purpose keep their output short).
void setStderr(bool enabled);

// Lines of a worker thread wait for the frame thread: the sinks (the trace dates its lines by the
// frame's clock) belong to it. While a HoldOnThisThread lives, the lines written on its thread
// are kept in its Held list, in order; writeHeld() writes them on the calling thread.
struct Held {
  std::vector<std::pair<Level, std::string>> lines;
};
class HoldOnThisThread {
 public:
  explicit HoldOnThisThread(Held& into);
  ~HoldOnThisThread();
  HoldOnThisThread(const HoldOnThisThread&) = delete;
  HoldOnThisThread& operator=(const HoldOnThisThread&) = delete;

 private:
  Held* previous_;
};
void writeHeld(Held& held);  // empties it

// Removes the query string, the fragment and user credentials of a URL, where signatures and
// keys travel.
std::string redactUrl(std::string_view url);

}  // namespace platform::log
