/*
 * Adds picture decoding to the shared file cache: names, hit tests, reading and storing go to
 * FileCache, and the code here turns bytes into bitmaps within the limits of their use. A caller
 * gets a path from pathFor and asks isHit, then either loads the file, directly or through
 * loadHitInBackground and takeHit, or passes a finished download to takeDownload. Failures come
 * back as a null pointer.
 */
#include "announcements/ImageCache.h"

#include "content/file_cache.h"
#include "platform/images/codec.h"
#include "platform/runtime/log.h"

using content::FileCache;

std::string_view ImageCache::lastSegment(std::string_view url) { return FileCache::lastSegment(url); }

std::optional<std::string> ImageCache::pathFor(std::string_view url) { return FileCache::pathFor(url); }

bool ImageCache::isHit(const std::string& path) { return FileCache::isHit(path); }

std::shared_ptr<const platform::Bitmap> ImageCache::loadHit(const std::string& path, platform::images::PictureUse use) {
  auto bytes = FileCache::read(path, "image");
  if (!bytes) return nullptr;
  auto decoded = platform::images::decode(*bytes, platform::images::limitsFor(use));
  if (!decoded) {
    platform::log::warning("image cache: '" + FileCache::logName(path) + "' is no picture: " + decoded.error);
    return nullptr;
  }
  return std::make_shared<const platform::Bitmap>(std::move(*decoded.value));
}

// An error travels inside the returned job until takeHit takes it and logs it.
platform::images::PendingDecode ImageCache::loadHitInBackground(const std::string& path,
                                                               platform::images::PictureUse use) {
  return platform::images::decodeFileInBackground(path, platform::images::limitsFor(use));
}

std::shared_ptr<const platform::Bitmap> ImageCache::takeHit(const std::string& path,
                                                           platform::images::PendingDecode& job) {
  auto decoded = job.take();
  if (!decoded) {
    // Reading and decoding failures arrive in the same error string, and this comparison tells
    // them apart. It has to match the decoder's wording exactly, or an unreadable file is logged
    // as being no picture.
    if (decoded.error == "cannot read the file")
      platform::log::warning("image cache: cannot read '" + FileCache::logName(path) + "'");
    else
      platform::log::warning("image cache: '" + FileCache::logName(path) + "' is no picture: " + decoded.error);
    return nullptr;
  }
  return std::make_shared<const platform::Bitmap>(std::move(*decoded.value));
}

std::shared_ptr<const platform::Bitmap> ImageCache::takeDownload(const std::string& path,
                                                                const platform::http::Request& download,
                                                                platform::images::PictureUse use) {
  const std::vector<std::uint8_t>* bytes = FileCache::downloaded(download, "image");
  if (!bytes) return nullptr;
  auto decoded = platform::images::decode(*bytes, platform::images::limitsFor(use));
  if (!decoded) {
    platform::log::warning("image download is no picture, nothing cached: " +
                           platform::log::redactUrl(download.url()) + ": " + decoded.error);
    return nullptr;
  }
  // Stores the bytes as they were downloaded, not the decoded bitmap, so the list and the detail
  // view can each decode the same file within their own limits.
  FileCache::store(path, *bytes, "image");
  return std::make_shared<const platform::Bitmap>(std::move(*decoded.value));
}
