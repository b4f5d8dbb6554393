/*
 * Routes log lines into the trace and the trace into the caller's vectors, so both kinds end up in
 * one sequence in the order they were emitted.
 */
#include "tests/support/trace_capture.h"

#include "platform/runtime/log.h"
#include "platform/runtime/trace.h"

namespace testsupport {

void captureTrace(std::vector<std::pair<double, std::string>>& timed, std::vector<std::string>* lines) {
  platform::log::setStderr(false);
  // The sink holds a reference to timed and the raw lines pointer, so both vectors must outlive
  // stopTraceCapture().
  platform::trace::setSink([&timed, lines](double t, std::string_view k, std::string_view d) {
    std::string line = std::string(k) + (d.empty() ? "" : " " + std::string(d));
    if (lines) lines->push_back(line);
    timed.emplace_back(t, std::move(line));
  });
  platform::log::setSink([](platform::log::Level l, std::string_view text) {
    platform::trace::emit("log", std::string(platform::log::levelName(l)) + " " + std::string(text));
  });
}

void stopTraceCapture() {
  platform::trace::setSink(nullptr);
  platform::log::setSink(nullptr);
  platform::log::setStderr(true);
}

}  // namespace testsupport
