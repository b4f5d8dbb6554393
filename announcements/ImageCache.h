// The image cache that the announcement list and the detail view share: one file per picture URL
// in the persistent data folder, named by the URL's last path segment.
//
//   if (std::optional<std::string> path = ImageCache::pathFor(url)) {
//     if (ImageCache::isHit(*path)) {
//       picture = ImageCache::loadHit(*path);              // null when the file is no picture
//       // or, off the frame thread: job = loadHitInBackground(*path); co_await job; takeHit(*path, job)
//     } else {
//       platform::http::Request download = platform::http::get(url);
//       co_await download;
//       picture = ImageCache::takeDownload(*path, download);  // stores it when it is a picture
//     }
//   }
//
// The naming and storing rules are the shared file cache's (content/file_cache.h); this adds that
// only pictures are stored and read back.
//
// Name: everything after the URL's last "/", query string and percent-escapes included, so
// ".../a/logo.png" and ".../b/logo.png" share a file and "logo.png?v=1" and "logo.png?v=2" do not.
// A name that platform::files::safe_name refuses (empty, ".", "..", a separator, NUL, over 255
// bytes) has no cache entry, and neither has the name of the app's own preference file
// ("prefs.json", "prefs.json..."), which lives in the same folder. A hit is a regular file at the
// path, whatever its age or content; nothing here ever deletes one.
//
// Only pictures are stored: a download that failed (no answer, a status of 400 or above), that
// delivered nothing, or whose bytes do not decode as PNG or JPEG stores nothing, so an error page
// never becomes a hit that would be shown instead of the picture on every later visit. Failures
// are logged with the URL's query string removed.
#pragma once

#include "platform/images/background_decode.h"
#include "platform/images/bitmap.h"
#include "platform/images/codec.h"
#include "platform/net/http.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

class ImageCache {
 public:
  // The last path segment of the URL as written (all of it when it has no "/").
  static std::string_view lastSegment(std::string_view url);
  // Data folder + "/" + the file name; nothing when the URL has no usable name.
  static std::optional<std::string> pathFor(std::string_view url);
  static bool isHit(const std::string& path);
  // The picture in a cached file; null (and a log line) when it cannot be read or decoded.
  // Pictures are decoded within the budget of their use (reduced when larger).
  static std::shared_ptr<const platform::Bitmap> loadHit(
      const std::string& path, platform::images::PictureUse use = platform::images::PictureUse::thumbnail);
  // loadHit in two halves: the file is read and decoded on the picture worker thread
  // (images/background_decode.h); the frame thread takes the picture once the job is done, with
  // the same log lines as loadHit.
  static platform::images::PendingDecode loadHitInBackground(
      const std::string& path, platform::images::PictureUse use = platform::images::PictureUse::thumbnail);
  static std::shared_ptr<const platform::Bitmap> takeHit(const std::string& path,
                                                         platform::images::PendingDecode& job);
  // The picture a finished download delivered, null when none; stores the bytes at `path` when
  // they are a picture.
  static std::shared_ptr<const platform::Bitmap> takeDownload(
      const std::string& path, const platform::http::Request& download,
      platform::images::PictureUse use = platform::images::PictureUse::thumbnail);
};
