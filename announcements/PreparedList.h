// What the announcements list needs of a feed reply, worked out away from the frame: the records,
// the rows to build, and for each row the pictures of every record with its id, each with its
// cache file and whether that file was there.
//
//   auto job = platform::runInBackground([body, folder = platform::files::dataPath()] {
//     return prepareAnnouncementList(body, folder);
//   });
//   co_await job;
//   PreparedList list = job.take();
//   if (!list.items) log::warning("feed refused: " + list.why);
//
// Self-contained: reads the reply and looks at the cache folder it is given, and touches nothing
// else (no log, no settings), so it may run on any thread.
//
// Rows are the records with published other than 0, in feed order, named by the decimal id (a
// duplicate id gets a row of its own). A row's pictures are the thumbnails of every record whose
// id is the row's, unpublished ones included, in feed order: the last one is the one that stays.
// A thumbnail URL without a usable cache name has no path (see ImageCache).
#pragma once

#include "announcements/AnnouncementItem.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct PreparedList {
  std::optional<std::vector<AnnouncementItem>> items;  // nothing: the reply is refused, for `why`
  std::string why;

  struct Picture {
    std::string url;
    std::optional<std::string> path;  // its cache file
    bool cached = false;              // the file was there when the list was prepared
  };
  struct Row {
    std::string name;  // the record's id: the row's name
    std::string title, content, contentImageURL;
    std::size_t pictures = 0;  // its entry in pictureSets (shared by the rows of one id)
  };
  std::vector<Row> rows;
  std::vector<std::vector<Picture>> pictureSets;
};

PreparedList prepareAnnouncementList(std::string_view body, const std::string& cacheFolder);
