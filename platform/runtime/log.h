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

// Removes the query string, the fragment and user credentials of a URL, where signatures and
// keys travel.
std::string redactUrl(std::string_view url);

}  // namespace platform::log
