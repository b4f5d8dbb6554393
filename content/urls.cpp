#include "content/urls.h"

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

std::string urlForLog(std::string_view url) {
  std::string s;
  for (unsigned char c : url.substr(0, 200)) s += (c < 0x20 || c == 0x7f) ? '?' : static_cast<char>(c);
  if (url.size() > 200) s += "...";
  return s;
}

}  // namespace content
