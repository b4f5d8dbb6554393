/*
 * Decides which file of the content folder a request path means and which MIME type goes with it.
 * resolveContentPath() judges the spelling first, then has the file system follow links, then
 * compares the result with the root; the first check that fails sets the answer. contentTypeFor()
 * looks at the extension alone, not at the file's bytes.
 */
#include "server/content_files.h"

#include <algorithm>
#include <cctype>
#include <system_error>
#include <utility>

namespace server {
namespace {

bool acceptableSegment(std::string_view segment) {
  if (segment.empty() || segment.front() == '.') return false;
  for (unsigned char c : segment) {
    if (c < 0x20 || c == 0x7f || c == '\\' || c == '%') return false;
  }
  return true;
}

bool acceptableSpelling(std::string_view relative) {
  if (relative.empty()) return false;
  std::size_t start = 0;
  for (;;) {
    std::size_t slash = relative.find('/', start);
    // With no slash left, npos as the length takes the rest. "a/b.png" gives "a" and "b.png"; "a/"
    // ends in an empty segment and is refused.
    std::string_view segment = relative.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (!acceptableSegment(segment)) return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

// Compares whole components, so /srv/content2 is not inside /srv/content, though its text starts
// the same. The root itself passes and is turned down later as no regular file.
bool isInside(const std::filesystem::path& root, const std::filesystem::path& candidate) {
  auto [r, c] = std::mismatch(root.begin(), root.end(), candidate.begin(), candidate.end());
  return r == root.end();
}

}  // namespace

ContentFile resolveContentPath(const std::filesystem::path& canonicalRoot, std::string_view relative) {
  if (!acceptableSpelling(relative)) return {ContentLookup::badPath, {}};
  std::error_code ec;
  // canonical() fails when the path does not exist, so a missing file shows up in ec.
  auto resolved = std::filesystem::canonical(canonicalRoot / std::filesystem::path(std::string(relative)), ec);
  if (ec) return {ContentLookup::notFound, {}};
  if (!isInside(canonicalRoot, resolved)) return {ContentLookup::outside, {}};
  if (!std::filesystem::is_regular_file(resolved, ec)) return {ContentLookup::notFound, {}};
  return {ContentLookup::found, std::move(resolved)};
}

std::string contentTypeFor(const std::filesystem::path& path) {
  std::string ext = path.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  static const std::pair<const char*, const char*> kTypes[] = {
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".glb", "model/gltf-binary"},
      {".gltf", "model/gltf+json"},
      {".mp4", "video/mp4"},
      {".m4v", "video/mp4"},
      {".mov", "video/quicktime"},
      {".webm", "video/webm"},
      {".3gp", "video/3gpp"},
      {".3g2", "video/3gpp2"},
      {".json", "application/json"},
      {".txt", "text/plain; charset=utf-8"},
  };
  for (const auto& [e, type] : kTypes) {
    if (ext == e) return type;
  }
  return "application/octet-stream";
}

}  // namespace server
