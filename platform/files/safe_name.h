// Checks a file name taken from outside (a URL's last segment) before it touches the disk.
//
//   if (auto name = platform::files::safe_name(segment)) path = folder + "/" + *name;
//
// Refused: an empty name, ".", "..", names with NUL or a path separator ("/" or "\"), and names
// longer than 255 bytes. Everything else is returned unchanged, so equal segments share a file.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform::files {

std::optional<std::string> safe_name(std::string_view name);

}  // namespace platform::files
