// The app's folders and whole-file I/O.
//
//   platform::files::configure({.data = "/home/u/.local/share/qiro", .cache = ..., .assets = ...});
//   auto path = platform::files::dataPath() + "/" + *platform::files::safe_name(segment);
//   platform::files::writeAllBytes(path, bytes);   // temp file, fsync, rename: all or nothing
//
// The runner chooses the folders; the asset folder is read-only for the app.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::files {

struct Folders {
  std::string data;    // persistent data folder (preferences, image cache, screenshots)
  std::string cache;   // temporary cache folder (shared pictures, the bundle cache)
  std::string assets;  // read-only asset folder (fonts, shaders, videos, settings)
};

// Sets the folders and creates the data and cache folders when missing.
void configure(const Folders& folders);
const std::string& dataPath();
const std::string& cachePath();
const std::string& assetPath();

bool exists(const std::string& path);
// Unfinished files of writeAllBytes are named kPartialPrefix + 16 hex digits, in the target's folder.
inline constexpr std::string_view kPartialPrefix = ".qiro-partial-";
bool isUnfinishedWrite(std::string_view name);
// Removes the unfinished files of interrupted writes in a folder (not below it); how many.
// configure() does this for the data and cache folders, before anything writes there.
int removeUnfinishedWrites(const std::string& folder);

// Writes the whole file atomically; false (and a log line) when it cannot.
bool writeAllBytes(const std::string& path, const std::vector<std::uint8_t>& bytes);
bool writeAllText(const std::string& path, std::string_view text);
std::optional<std::vector<std::uint8_t>> readAllBytes(const std::string& path);
std::optional<std::string> readAllText(const std::string& path);

}  // namespace platform::files
