// Which file of the content folder a request under "<base>/content/" names, if any.
//
//   auto root = std::filesystem::canonical(contentDir);
//   auto file = server::resolveContentPath(root, "announcements/welcome-thumb.png");
//   if (file.result == server::ContentLookup::found) serve(file.path, server::contentTypeFor(file.path));
//
// A content file never resolves outside the folder. Refused outright, before the file system is
// asked: empty segments (a leading "/" makes the path absolute), "." and ".." and every other
// segment that starts with "." (hidden files are not served either), backslashes, control
// characters and NUL, and "%" (the path arrives URL-decoded once; a "%" left over would be a
// second encoding layer such as "%252e%252e"). What passes is resolved with every symbolic link
// followed and must still lie inside the folder.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace server {

enum class ContentLookup {
  found,
  notFound,  // nothing there, or a folder
  badPath,   // refused by its spelling
  outside,   // resolves (through a symbolic link) outside the content folder
};

struct ContentFile {
  ContentLookup result = ContentLookup::notFound;
  std::filesystem::path path;  // canonical, when found
};

// canonicalRoot: the content folder as std::filesystem::canonical() gives it.
// relative: the decoded request path after "<base>/content/".
ContentFile resolveContentPath(const std::filesystem::path& canonicalRoot, std::string_view relative);

// MIME type by file extension (case-insensitive); "application/octet-stream" for unknown ones.
std::string contentTypeFor(const std::filesystem::path& path);

}  // namespace server
