// The one translation unit that compiles the glTF reader and writer. The build defines
// TINYGLTF_NO_FS, TINYGLTF_NO_EXTERNAL_IMAGE and TINYGLTF_NO_STB_IMAGE(_WRITE) for the whole
// library: bundles never touch local files, and pictures stay encoded.
// Without its file system part the library still names std::ofstream in code it never calls.
#include <fstream>

#define TINYGLTF_IMPLEMENTATION
#include <tiny_gltf.h>
