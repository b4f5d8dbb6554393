// Registers the component types of the announcements screen.
#pragma once

namespace announcements {
void registerTypes();
}
