// Sample data for demos and manual testing: a few announcements with generated pictures.
//
//   server::seedDemo(db, "/srv/qiro/content", srv.baseUrl());
//
// Writes PNG thumbnails and content images into <contentDir>/announcements/ and points the
// announcements at <baseUrl>/content/announcements/<file>. The feed then holds three published
// announcements and one unpublished draft, and the minimum version for "Android" is "1.0.0".
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "server/database.h"

namespace server {

struct DemoSeed {
  std::vector<std::int64_t> announcementIds;    // in feed order
  std::vector<std::filesystem::path> pictures;  // files written
};

// Replaces every announcement of the database with the demo ones (meant for a scratch database).
// Throws DatabaseError, or std::runtime_error when a picture cannot be written.
DemoSeed seedDemo(Database& db, const std::filesystem::path& contentDir, const std::string& baseUrl);

}  // namespace server
