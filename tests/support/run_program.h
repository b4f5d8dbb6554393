// Runs a program of the build (the runner, the server, a tool) to its end, its output discarded.
//
//   int code = testsupport::runProgram({exe, "--headless", "--seconds", "5"});   // -1: no normal exit
#pragma once

#include <string>
#include <vector>

namespace testsupport {

// args[0] is the program's path. Returns its exit code, or -1 when it did not exit normally
// (a signal) or could not be started.
int runProgram(const std::vector<std::string>& args);

}  // namespace testsupport
