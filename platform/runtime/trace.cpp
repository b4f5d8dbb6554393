/*
 * Passes trace events to one replaceable sink, stamped with the time of a replaceable clock.
 * Without a sink, emit() returns before it asks the clock; without a clock, the time is 0. The
 * text helpers touch neither and can be used alone.
 */
#include "platform/runtime/trace.h"

#include <cstdio>

namespace platform::trace {
namespace {
Sink& sink() {
  static Sink s;
  return s;
}
std::function<double()>& clock() {
  static std::function<double()> c;
  return c;
}
}  // namespace

void emit(std::string_view kind, std::string_view details) {
  if (!sink()) return;
  double t = clock() ? clock()() : 0.0;
  sink()(t, kind, details);
}

std::string quote(std::string_view text) {
  std::string out = "\"";
  // Unsigned, so that bytes from 0x80 up do not turn negative and fall under the control character
  // test; UTF-8 text passes through unchanged.
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

void setSink(Sink s) { sink() = std::move(s); }
bool enabled() { return static_cast<bool>(sink()); }
void setClock(std::function<double()> c) { clock() = std::move(c); }

std::string formatLine(double time, std::string_view kind, std::string_view details) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f", time);
  std::string line = buf;
  line += ' ';
  line += kind;
  // No trailing space without details: time 1.5 and kind "load" give "1.500 load".
  if (!details.empty()) {
    line += ' ';
    line += details;
  }
  return line;
}

}  // namespace platform::trace
