// Field overrides of a layout ("Object/Path:Component.field=value") as scenes and the runner give them.
#include "platform/runtime/scene_manager.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string error;
  (void)platform::FieldOverride::parse(std::string(reinterpret_cast<const char*>(data), size), &error);
  return 0;
}
