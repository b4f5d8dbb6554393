// Registers the component types of the settings screen and the vibration manager.
#pragma once

namespace settings {
void registerTypes();
}
