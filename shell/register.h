// Registers the component types of the app shell (start-up, navigation).
#pragma once

namespace shell {
void registerTypes();
}
