/*
 * Turns a URL into a path in the data folder and tests, reads or writes the file there. A caller
 * gets the path first, then checks for a hit, and on a miss hands over a finished request, which
 * is screened for failure and an empty body before anything is written. No state is kept between
 * calls: what is cached is simply what lies on disk.
 */
#include "content/file_cache.h"

#include "platform/files/files.h"
#include "platform/files/safe_name.h"
#include "platform/net/http.h"
#include "platform/runtime/log.h"

#include <filesystem>

namespace content {

namespace {

// The preference store's file and the unfinished files of whole-file writes share the data folder
// with the cache.
bool reservedName(std::string_view name) {
  // Matching by prefix also refuses a segment such as "prefs.json?v=1".
  return name.starts_with("prefs.json") || name.starts_with(platform::files::kPartialPrefix);
}

}  // namespace

std::string FileCache::logName(const std::string& path) {
  std::string name = std::filesystem::path(path).filename().string();
  if (auto q = name.find('?'); q != std::string::npos) name.resize(q);
  return name;
}

std::string_view FileCache::lastSegment(std::string_view url) {
  const auto slash = url.rfind('/');
  return slash == std::string_view::npos ? url : url.substr(slash + 1);
}

std::optional<std::string> FileCache::pathFor(std::string_view url) { return pathIn(platform::files::dataPath(), url); }

std::optional<std::string> FileCache::pathIn(const std::string& folder, std::string_view url) {
  auto name = platform::files::safe_name(lastSegment(url));
  // The reserved test looks at the name safe_name returned, since that is the one used on disk.
  if (!name || reservedName(*name)) return std::nullopt;
  return folder + "/" + *name;
}

bool FileCache::isHit(const std::string& path) {
  // With the error code overload, a missing file or a failed lookup is a miss instead of an
  // exception.
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

std::optional<std::vector<std::uint8_t>> FileCache::read(const std::string& path, std::string_view what) {
  auto bytes = platform::files::readAllBytes(path);
  if (!bytes) platform::log::warning(std::string(what) + " cache: cannot read '" + logName(path) + "'");
  return bytes;
}

bool FileCache::store(const std::string& path, const std::vector<std::uint8_t>& bytes, std::string_view) {
  return platform::files::writeAllBytes(path, bytes);  // which logs its own failure
}

const std::vector<std::uint8_t>* FileCache::downloaded(const platform::http::Request& download, std::string_view what) {
  if (download.failed()) {
    platform::log::warning(std::string(what) + " download failed, nothing cached: " +
                           platform::log::redactUrl(download.url()) + ": " + download.error());
    return nullptr;
  }
  if (download.bytes().empty()) {
    platform::log::warning(std::string(what) + " download delivered nothing, nothing cached: " +
                           platform::log::redactUrl(download.url()));
    return nullptr;
  }
  // Points at the request's bytes without copying them, so use it only while the request lives.
  return &download.bytes();
}

bool FileCache::storeDownload(const std::string& path, const platform::http::Request& download, std::string_view what) {
  const std::vector<std::uint8_t>* bytes = downloaded(download, what);
  return bytes && store(path, *bytes, what);
}

}  // namespace content
