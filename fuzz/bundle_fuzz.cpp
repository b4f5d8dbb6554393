// A downloaded content bundle: parsed and checked by the loader (its limits included).
#include "platform/bundles/bundle_loader.h"

#include <cstdint>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)platform::bundles::loadQuiet(std::span<const std::uint8_t>(data, size));
  return 0;
}
