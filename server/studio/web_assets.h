// The studio's pages, style sheet and scripts, built into the server from server/studio/web/ so
// that the program needs no installed files and the pages always match the server.
#pragma once

#include <string_view>

namespace server::studio {

struct WebAsset {
  std::string_view name;  // "studio.js"
  std::string_view mimeType;
  std::string_view bytes;
  bool isPublic;  // served without a session: the sign-in page's own files
};

// nullptr for names that are no asset.
const WebAsset* findWebAsset(std::string_view name);

}  // namespace server::studio
