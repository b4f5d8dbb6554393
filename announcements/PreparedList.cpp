/*
 * Prepares rows and picture sets in three passes over the parsed records: open a set for each id
 * with a published record, fill the sets with thumbnails, then build the rows and point each at
 * its set. A refused reply returns early with `why` filled.
 */
#include "announcements/PreparedList.h"

#include "content/file_cache.h"

#include <unordered_map>

PreparedList prepareAnnouncementList(std::string_view body, const std::string& cacheFolder) {
  PreparedList out;
  out.items = parseAnnouncementFeed(body, &out.why);
  if (!out.items) return out;
  const std::vector<AnnouncementItem>& items = *out.items;

  // One picture set per id that has a row; the records of the id add to it in feed order.
  std::unordered_map<std::int32_t, std::size_t> setOf;
  // Needs a pass of its own because an unpublished record may precede the published one with its
  // id: id 5 unpublished, then published, gives one row and one set of two pictures.
  for (const AnnouncementItem& item : items) {
    if (item.published == 0 || setOf.contains(item.id)) continue;
    setOf.emplace(item.id, out.pictureSets.size());
    out.pictureSets.emplace_back();
  }
  for (const AnnouncementItem& item : items) {
    auto set = setOf.find(item.id);
    if (set == setOf.end()) continue;
    PreparedList::Picture picture;
    picture.url = item.thumbnail.value_or("");
    picture.path = content::FileCache::pathIn(cacheFolder, picture.url);
    picture.cached = picture.path && content::FileCache::isHit(*picture.path);
    out.pictureSets[set->second].push_back(std::move(picture));
  }
  out.rows.reserve(items.size());
  for (const AnnouncementItem& item : items) {
    if (item.published == 0) continue;
    PreparedList::Row row;
    row.name = std::to_string(item.id);
    row.title = item.title.value_or("");
    row.content = item.content.value_or("");
    row.contentImageURL = item.contentImage.value_or("");
    // at finds an entry here, since the first pass entered the id of each published record.
    row.pictures = setOf.at(item.id);
    out.rows.push_back(std::move(row));
  }
  return out;
}
