/*
 * Judges URL text by its bytes alone, with no full parsing or decoding; isOpenableUrl leans on
 * isNetworkUrl for the web schemes.
 */
#include "content/urls.h"
#include "platform/text/utf8.h"

#include <cctype>

namespace content {

bool isNetworkUrl(std::string_view url) {
  auto startsWith = [&](std::string_view prefix) {
    if (url.size() <= prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(url[i])) != prefix[i]) return false;
    return true;
  };
  return startsWith("http://") || startsWith("https://");
}

bool isOpenableUrl(std::string_view url) {
  for (unsigned char c : url)
    if (c <= 0x20 || c == 0x7f) return false;
  const std::size_t colon = url.find(':');
  // For "tel:" the colon is at 3 and the size is 4, so nothing follows it.
  if (colon == std::string_view::npos || colon + 1 == url.size()) return false;
  std::string scheme;
  for (unsigned char c : url.substr(0, colon)) scheme += static_cast<char>(std::tolower(c));
  if (scheme == "http" || scheme == "https") return isNetworkUrl(url) && url.substr(colon + 1, 2) == "//";
  return scheme == "tel" || scheme == "mailto";
}

std::string urlForLog(std::string_view url) {
  std::string s;
  // Bytes from 0x80 up pass unchanged, which keeps UTF-8 text readable.
  for (unsigned char c : platform::text::utf8Clip(url, 200)) s += (c < 0x20 || c == 0x7f) ? '?' : static_cast<char>(c);
  if (url.size() > 200) s += "...";
  return s;
}

}  // namespace content
