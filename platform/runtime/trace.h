// The automation trace: one line per observable event, "TIME KIND DETAILS", TIME in seconds with
// three decimals on the app clock. The runner opens the file; everything else only emits.
//
//   platform::trace::emit(platform::trace::kind::openUrl, url);
//   platform::trace::emit(platform::trace::kind::text, path + " " + platform::trace::quote(text));
//
// Every kind is one constant of trace_kinds.h, with its meaning.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace platform::trace {

// Writes one line when a sink is set (the runner's trace file, or a test's capture); else nothing.
void emit(std::string_view kind, std::string_view details = {});

// A text in double quotes with JSON escapes (a line break is \n).
std::string quote(std::string_view text);

using Sink = std::function<void(double time, std::string_view kind, std::string_view details)>;
void setSink(Sink sink);
bool enabled();

// The clock the lines are stamped with; the engine installs its own.
void setClock(std::function<double()> clock);

// Formats a full line as the trace file has it (without the line break).
std::string formatLine(double time, std::string_view kind, std::string_view details);

}  // namespace platform::trace
