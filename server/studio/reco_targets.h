// The studio's targets kept in the recognition service's own target folder: what the studio adds
// there is published as a new generation that the running service picks up by itself.
//
//   options.targets = server::studio::openRecoTargets("targets/");  // throws reco::StoreError
#pragma once

#include <filesystem>
#include <memory>

#include "server/studio/targets.h"

namespace server::studio {

// A picture's shortest side below this many pixels gets the "too small" hint: the camera sees
// a print from a distance, and a small picture has too few pixels for its details.
constexpr int kSmallPictureSide = 320;

std::shared_ptr<TargetBackend> openRecoTargets(const std::filesystem::path& dir);

}  // namespace server::studio
