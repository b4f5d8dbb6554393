// The runner's automation script.
#include "apps/qiro/automation.h"

#include <cstdint>
#include <stdexcept>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::vector<std::string> events = {"tap", "key", "quit", "dump", "screenshot", "touch", "drag"};
  // A std::runtime_error, or a type derived from it, is an expected refusal; an exception of
  // another type stops the fuzzer.
  try {
    (void)qiro::parseScript(std::string(reinterpret_cast<const char*>(data), size), events);
  } catch (const std::runtime_error&) {
  }
  return 0;
}
