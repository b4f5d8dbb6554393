// Registers the component types of the developer test scenes (image, bundle and web service).
#pragma once

namespace test_scenes {
void registerTypes();
}
