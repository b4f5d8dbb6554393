/*
 * Converts wrap modes to and from their names and finds template nodes by their bundle number.
 */
#include "platform/bundles/bundle_data.h"

namespace platform::bundles {

const char* wrapModeName(WrapMode mode) {
  switch (mode) {
    case WrapMode::clipDefault: return "default";
    case WrapMode::once: return "once";
    case WrapMode::loop: return "loop";
    case WrapMode::pingPong: return "pingPong";
    case WrapMode::clampForever: return "clampForever";
  }
  return "default";
}

std::optional<WrapMode> wrapModeFromName(const std::string& name) {
  // The modes are listed one by one because their numeric values have gaps (0, 1, 2, 4, 8).
  for (WrapMode m : {WrapMode::clipDefault, WrapMode::once, WrapMode::loop, WrapMode::pingPong, WrapMode::clampForever}) {
    if (name == wrapModeName(m)) return m;
  }
  return std::nullopt;
}

int Template::findSourceNode(int sourceNode) const {
  // The root carries -1 as its source number, so without this check a search for -1 would return
  // index 0 instead of none.
  if (sourceNode < 0) return -1;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (nodes[i].sourceNode == sourceNode) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace platform::bundles
