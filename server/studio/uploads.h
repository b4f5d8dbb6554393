// Files an operator uploads into the content folder: a safe name, the kind by extension, and a
// check that the bytes are what the name says, with the reader the app itself uses.
//
//   auto name = studio::safeFileName(part.filename);   // nullopt: no usable name
//   auto kind = studio::kindOfName(*name);              // bundle (.glb), video (.mp4 .3g2), image (.png .jpg)
//   std::string why = studio::checkContent(*kind, bytes);  // empty: accepted
//   auto stored = studio::storeUpload(contentRoot, *kind, *name, bytes);  // "studio/images/poster.png"
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace server::studio {

enum class ContentKind { bundle, video, image };

const char* kindName(ContentKind kind);  // "bundle", "video", "image"
// The folder of the content folder that holds uploads of that kind: "studio/bundles", ...
std::string kindFolder(ContentKind kind);

// The last segment of a client's file name (after any "/" or "\"), with every byte outside
// letters, digits, ".", "_" and "-" turned into "-", no leading dots or dashes, the extension
// lower case (".jpeg" becomes ".jpg", the ending the app takes for a picture) and at most 100
// characters. nullopt when nothing usable is left or the name holds control bytes.
std::optional<std::string> safeFileName(std::string_view given);

// nullopt for extensions the studio does not take.
std::optional<ContentKind> kindOfName(std::string_view safeName);

// Empty when the bytes are acceptable content of that kind, else the reason: the bundle
// loader's refusal, the picture decoder's, a picture whose bytes and name disagree (when `name`
// is given), or a video that is no MP4 / 3GPP file.
std::string checkContent(ContentKind kind, std::span<const std::uint8_t> bytes, std::string_view name = {});

// Writes the bytes under the kind's folder through a temporary file and a rename, never over an
// existing file ("poster-2.png" when "poster.png" exists). Returns the path relative to the
// content folder with "/" separators. Throws std::runtime_error when the folder cannot be written.
std::string storeUpload(const std::filesystem::path& contentRoot, ContentKind kind, const std::string& safeName,
                        std::span<const std::uint8_t> bytes);

struct StoredFile {
  std::string path;  // relative to the content folder
  std::string name;
  ContentKind kind = ContentKind::image;
  std::uintmax_t size = 0;
  std::string modified;  // UTC, "YYYY-MM-DD HH:MM:SS"
};
// Removes the temporary files of uploads whose writer is gone (a server killed mid-upload); a
// running server's uploads stay. How many.
int removeUnfinishedUploads(const std::filesystem::path& contentRoot);

// The uploads of every kind, newest first.
std::vector<StoredFile> listUploads(const std::filesystem::path& contentRoot);

// Moves an upload to the content folder's hidden trash (never served) and back, so a removal can
// be undone. `relative` must name an upload (a kind folder and a safe name); false otherwise.
bool trashUpload(const std::filesystem::path& contentRoot, const std::string& relative);
bool restoreUpload(const std::filesystem::path& contentRoot, const std::string& relative);

}  // namespace server::studio
