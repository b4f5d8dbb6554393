// A readable report of a loaded content bundle, as `qiro-bundle inspect` prints it.
//
//   std::cout << bundle_tool::describe(data);
//
// Sections in this order: templates (each with its node tree, transforms and extras), meshes
// with vertex and triangle counts, materials, textures, animations with durations, controllers,
// sounds. Numbers are printed with up to three decimals.
#pragma once

#include <string>

#include "platform/bundles/bundle_data.h"

namespace bundle_tool {

std::string describe(const platform::bundles::BundleData& data);

}  // namespace bundle_tool
