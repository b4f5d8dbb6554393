// Records the automation trace in a test: every line as "KIND DETAILS" with its app time, and log
// lines as trace lines ("log LEVEL TEXT"), with stderr quiet, until stopTraceCapture().
//
//   testsupport::captureTrace(timed, &lines);   // in SetUp
//   testsupport::stopTraceCapture();            // in TearDown, after the app is gone
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace testsupport {

void captureTrace(std::vector<std::pair<double, std::string>>& timed, std::vector<std::string>* lines = nullptr);
void stopTraceCapture();

}  // namespace testsupport
