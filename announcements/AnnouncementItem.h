// One announcement of the content server's feed, and the reading of a feed reply into them.
//
//   std::string why;
//   std::optional<std::vector<AnnouncementItem>> items = parseAnnouncementFeed(reply.text(), &why);
//   if (!items) platform::log::warning("announcement feed refused: " + why);
//
// The reply is {"message": {"ann": [{"Annoucement": RECORD}, ...]}} (the feed's own spelling).
// Every RECORD has all seven keys: "id" and "published" as integers (a JSON integer, or a string
// holding a decimal integer with an optional sign and white space around it, within 32 bits),
// "title", "content", "thumbnail", "contentImage" and "created_on" as strings or null. One record
// that breaks these rules refuses the whole reply. Records keep the reply's order; nothing is
// sorted, filtered or merged here.
#pragma once

#include "platform/json/json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct AnnouncementItem {
  std::int32_t id = 0;
  std::optional<std::string> title;
  std::optional<std::string> content;
  std::optional<std::string> thumbnail;     // URL of the row's picture
  std::optional<std::string> contentImage;  // URL of the detail view's picture
  std::optional<std::string> created_on;    // carried along, never read
  std::int32_t published = 0;               // 0: no row
};

std::optional<std::vector<AnnouncementItem>> parseAnnouncementFeed(std::string_view body,
                                                                   std::string* error = nullptr);

// The integer rule of "id" and "published": the value's text form parsed as a decimal 32-bit
// integer (7 and "7" and " +7 " give 7; 7.5, "0x7", true and null give nothing).
std::optional<std::int32_t> feedInteger(const platform::Json& value);
