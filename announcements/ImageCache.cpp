#include "announcements/ImageCache.h"

#include "platform/files/files.h"
#include "platform/files/safe_name.h"
#include "platform/images/codec.h"
#include "platform/runtime/log.h"

#include <filesystem>

namespace {

// The preference store's file and its temporary siblings share the data folder with the cache.
bool reservedName(std::string_view name) { return name.starts_with("prefs.json"); }

// For log lines: a name may carry the URL's query string, where signatures travel.
std::string fileName(const std::string& path) {
  std::string name = std::filesystem::path(path).filename().string();
  if (auto q = name.find('?'); q != std::string::npos) name.resize(q);
  return name;
}

}  // namespace

std::string_view ImageCache::lastSegment(std::string_view url) {
  const auto slash = url.rfind('/');
  return slash == std::string_view::npos ? url : url.substr(slash + 1);
}

std::optional<std::string> ImageCache::pathFor(std::string_view url) {
  auto name = platform::files::safe_name(lastSegment(url));
  if (!name || reservedName(*name)) return std::nullopt;
  return platform::files::dataPath() + "/" + *name;
}

bool ImageCache::isHit(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

std::shared_ptr<const platform::Image> ImageCache::loadHit(const std::string& path) {
  auto bytes = platform::files::readAllBytes(path);
  if (!bytes) {
    platform::log::warning("image cache: cannot read '" + fileName(path) + "'");
    return nullptr;
  }
  auto decoded = platform::images::decode(*bytes);
  if (!decoded) {
    platform::log::warning("image cache: '" + fileName(path) + "' is no picture: " + decoded.error);
    return nullptr;
  }
  return std::make_shared<const platform::Image>(std::move(*decoded.image));
}

std::shared_ptr<const platform::Image> ImageCache::takeDownload(const std::string& path,
                                                                const platform::http::Request& download) {
  const std::string where = platform::log::redactUrl(download.url());
  if (download.failed()) {
    platform::log::warning("image download failed, nothing cached: " + where + ": " + download.error());
    return nullptr;
  }
  const auto& bytes = download.bytes();
  if (bytes.empty()) {
    platform::log::warning("image download delivered nothing, nothing cached: " + where);
    return nullptr;
  }
  auto decoded = platform::images::decode(bytes);
  if (!decoded) {
    platform::log::warning("image download is no picture, nothing cached: " + where + ": " + decoded.error);
    return nullptr;
  }
  platform::files::writeAllBytes(path, bytes);
  return std::make_shared<const platform::Image>(std::move(*decoded.image));
}
