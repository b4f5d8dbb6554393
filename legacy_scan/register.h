// Registers the component types of the older scan screen.
#pragma once

namespace legacy_scan {
void registerTypes();
}  // namespace legacy_scan
