// Which content URLs the scan screens fetch: network addresses only.
//
//   if (!content::isNetworkUrl(url)) log::error("... refused: " + content::urlForLog(url));
//
// A record's content URL is the operator's text; a player or loader that also opens local files
// ("file:///...", a bare path) or other protocols would let a record read the device's files.
#pragma once

#include <string>
#include <string_view>

namespace content {

// "http://" or "https://" (scheme in any case) followed by something.
bool isNetworkUrl(std::string_view url);
// What a record's link may hand to the system's opener: "http://" and "https://" with something
// after them, "tel:" and "mailto:" with something after the colon (schemes in any case), and no
// space or control character anywhere. Anything else (file:, javascript:, a custom app scheme, a
// bare word, text starting with "-") could open local files or other programs.
bool isOpenableUrl(std::string_view url);
// The URL on one printable line of at most 200 bytes, for a log line.
std::string urlForLog(std::string_view url);

}  // namespace content
