// qiro-bundle: inspects, validates and makes content bundles (glTF 2.0 binary).
//
//   qiro-bundle inspect FILE      report of templates, nodes, meshes, materials, textures, animations, sounds
//   qiro-bundle validate FILE     "ok" and exit 0, or the reason and exit 1
//   qiro-bundle make-sample DIR   writes the sample bundles into DIR
//
// Exit codes: 0 success, 1 the file is refused or cannot be read or written, 2 bad arguments.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#include "platform/bundles/bundle_loader.h"
#include "tools/qiro-bundle/inspect.h"
#include "tools/qiro-bundle/samples.h"

namespace {

#ifndef QIRO_VERSION
// Used only when the build does not define the version itself.
#define QIRO_VERSION "0.0.0"
#endif

constexpr const char* kUsage =
    "usage: qiro-bundle inspect FILE\n"
    "       qiro-bundle validate FILE\n"
    "       qiro-bundle make-sample DIR\n"
    "       qiro-bundle --help | --version\n";

// Starts with an empty line because it is printed directly after kUsage.
constexpr const char* kHelp =
    "\n"
    "Inspects, validates and makes content bundles (glTF 2.0 binary, docs/content-bundles.md).\n"
    "\n"
    "commands:\n"
    "  inspect FILE       a report of the bundle's templates, nodes, meshes, materials, textures,\n"
    "                     animations and sounds, as the app loads them\n"
    "  validate FILE      \"ok\" when the app would load the bundle, else the reason\n"
    "  make-sample DIR    writes the sample bundles into DIR (made if missing)\n"
    "  --help, help       this text\n"
    "  --version          the program's version\n"
    "\n"
    "exit codes: 0 done, 1 the file is refused or cannot be read or written, 2 bad arguments\n";

// Returns the exit code for bad arguments, so main can print the usage and leave in one statement.
int usage() {
  std::cerr << kUsage;
  return 2;
}

// Reads the whole file, refusing one larger than any bundle may be before reading it.
bool readFile(const std::string& path, std::vector<std::uint8_t>& out, std::string& error) {
  std::error_code ec;
  // With an error code passed in, this does not throw: a missing path and a directory both give
  // false and end up in the same message.
  if (!std::filesystem::is_regular_file(path, ec)) {
    error = path + ": not a readable file";
    return false;
  }
  auto size = std::filesystem::file_size(path, ec);
  // On failure file_size returns the largest value of its type, so ec must be tested before the
  // size is compared, or the message would speak of an oversized file.
  if (ec) {
    error = path + ": " + ec.message();
    return false;
  }
  if (size > platform::bundles::limits::kMaxFileBytes) {
    error = path + ": file is " + std::to_string(size) + " bytes, more than a bundle may be";
    return false;
  }
  std::ifstream file(path, std::ios::binary);
  out.resize(std::size_t(size));
  file.read(reinterpret_cast<char*>(out.data()), std::streamsize(out.size()));
  // A file that cannot be opened fails here too, as does one that has become shorter since its
  // size was taken: read then stops early and gcount is below the expected size.
  if (!file || std::size_t(file.gcount()) != out.size()) {
    error = path + ": cannot read";
    return false;
  }
  return true;
}

// Serves both inspect and validate, so the two accept exactly the same files and differ only in
// what they print on success. Errors go to stderr, which leaves stdout with just the report or
// "ok". The return value is the exit code.
int check(const std::string& path, bool report) {
  std::vector<std::uint8_t> bytes;
  std::string error;
  if (!readFile(path, bytes, error)) {
    std::cerr << "error: " << error << "\n";
    return 1;
  }
  platform::bundles::LoadResult result = platform::bundles::loadQuiet(bytes);
  if (!result) {
    std::cerr << "error: " << path << ": " << result.error << "\n";
    return 1;
  }
  if (report) {
    std::cout << "bundle: " << path << " (" << bytes.size() << " bytes)\n" << bundle_tool::describe(*result.value);
  } else {
    std::cout << "ok\n";
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // Help and version count only as the sole argument. With a second one, as in "help FILE", the
  // call falls through the commands to usage and exit code 2.
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "help" || args[0] == "-h")) {
    std::cout << kUsage << kHelp;
    return 0;
  }
  if (args.size() == 1 && args[0] == "--version") {
    std::cout << "qiro-bundle " << QIRO_VERSION << "\n";
    return 0;
  }
  if (args.size() != 2) return usage();
  const std::string& command = args[0];
  if (command == "inspect") return check(args[1], true);
  if (command == "validate") return check(args[1], false);
  if (command == "make-sample") {
    std::vector<std::filesystem::path> written;
    // The list is filled as files are finished, but it is printed only when all of them succeeded;
    // after an error just the reason is shown.
    std::string error = bundle_tool::writeSamples(args[1], &written);
    if (!error.empty()) {
      std::cerr << "error: " << error << "\n";
      return 1;
    }
    for (const auto& path : written) std::cout << "wrote " << path.string() << "\n";
    return 0;
  }
  return usage();
}
