// The announcements feed as the content server's reply delivers it.
#include "announcements/AnnouncementItem.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string error;
  (void)parseAnnouncementFeed(std::string_view(reinterpret_cast<const char*>(data), size), &error);
  return 0;
}
