// Runs a program of the build (the runner, the server, a tool) to its end, its output discarded.
//
//   int code = testsupport::runProgram({exe, "--headless", "--seconds", "5"});   // -1: no normal exit
//   auto run = testsupport::runCapturing(testsupport::shellQuoted(exe) + " --version");
#pragma once

#include <string>
#include <vector>

namespace testsupport {

// args[0] is the program's path. Returns its exit code, or -1 when it did not exit normally
// (a signal) or could not be started.
int runProgram(const std::vector<std::string>& args);

// What a shell command line printed (stdout and stderr together) and its exit code (-1 as above).
struct ProgramOutput {
  int exitCode = -1;
  std::string output;
};
ProgramOutput runCapturing(const std::string& commandLine);

// One word for a shell command line, whatever it holds.
std::string shellQuoted(const std::string& word);

}  // namespace testsupport
