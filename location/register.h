// Registers the component types of the device location lookup.
#pragma once

namespace location {
void registerTypes();
}
