// The file cache both scan screens and the announcements share: one file per URL in the
// persistent data folder, named by the URL's last path segment, holding whatever bytes the URL
// delivered (a picture, a video).
//
//   if (std::optional<std::string> path = content::FileCache::pathFor(url)) {
//     if (content::FileCache::isHit(*path)) play(*path);
//     else if (content::FileCache::storeDownload(*path, finishedRequest, "video")) play(*path);
//   }
//
// Name: everything after the URL's last "/", query string and percent-escapes included, so
// ".../a/logo.png" and ".../b/logo.png" share a file and "logo.png?v=1" and "logo.png?v=2" do not.
// A name that platform::files::safe_name refuses (empty, ".", "..", a separator, NUL, over 255
// bytes) has no cache entry, and neither has the name of the app's own preference file
// ("prefs.json", "prefs.json..."), which lives in the same folder: such a URL is fetched every
// time and never written to disk. A hit is a regular file at the path, whatever its age or
// content; nothing here ever deletes one.
//
// A download is stored only when it succeeded and delivered bytes: an error page (no answer, a
// status of 400 or above) never becomes a hit that would be taken for the content on every later
// visit. A caller that knows more about the bytes (the announcements decode pictures) checks them
// before it calls store(). Files are written whole (temporary file, then rename). Log lines name
// the file without its query string, where signatures travel.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::http {
class Request;
}

namespace content {

class FileCache {
 public:
  // The last path segment of the URL as written (all of it when it has no "/").
  static std::string_view lastSegment(std::string_view url);
  // Data folder + "/" + the file name; nothing when the URL has no usable name.
  static std::optional<std::string> pathFor(std::string_view url);
  // The same within the given folder: touches no setting, so a worker thread may call it.
  static std::optional<std::string> pathIn(const std::string& folder, std::string_view url);
  static bool isHit(const std::string& path);
  // The bytes of a cached file; nothing (and a log line naming `what`) when it cannot be read.
  static std::optional<std::vector<std::uint8_t>> read(const std::string& path, std::string_view what);
  // Writes the bytes whole, replacing an earlier file; false (and the file layer's log line) when it fails.
  static bool store(const std::string& path, const std::vector<std::uint8_t>& bytes, std::string_view what);
  // What a finished request delivered, when it succeeded with a body; null otherwise, with a log
  // line naming `what` and the URL without its query.
  static const std::vector<std::uint8_t>* downloaded(const platform::http::Request& download, std::string_view what);
  // store() of downloaded(): false when there was nothing worth keeping or the write failed.
  static bool storeDownload(const std::string& path, const platform::http::Request& download, std::string_view what);
  // The file's name for log lines, its query string cut off.
  static std::string logName(const std::string& path);
};

}  // namespace content
