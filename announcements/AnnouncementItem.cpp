/*
 * Turns the body of a feed reply into a vector of records, or into nothing plus a reason.
 * parseAnnouncementFeed walks from the document down to each record and hands its keys to
 * readInteger and readText, which report through fail. The first problem ends the parse, so a
 * caller gets all the records or none.
 */
#include "announcements/AnnouncementItem.h"

#include "platform/text/numbers.h"

#include <charconv>
#include <limits>

using platform::Json;

namespace {


// Returns false so that a reader can report and give up in one statement. The parser returns an
// optional instead, so it discards the false with a comma and std::nullopt. A null `error` drops
// the reason.
bool fail(std::string* error, std::string why) {
  if (error) *error = std::move(why);
  return false;
}

// A missing key is an error, but a JSON null is not: null leaves `out` without a value, while ""
// gives it an empty string.
bool readText(const Json& record, const char* key, std::optional<std::string>& out, std::size_t index,
              std::string* error) {
  const Json* v = record.find(key);
  if (!v) return fail(error, "record " + std::to_string(index) + " has no \"" + key + "\"");
  if (v->isNull()) {
    out.reset();
    return true;
  }
  if (!v->isString())
    return fail(error, "record " + std::to_string(index) + ": \"" + key + "\" is " + v->kindName() + ", not text");
  out = v->asString();
  return true;
}

bool readInteger(const Json& record, const char* key, std::int32_t& out, std::size_t index, std::string* error) {
  const Json* v = record.find(key);
  if (!v) return fail(error, "record " + std::to_string(index) + " has no \"" + key + "\"");
  // feedInteger gives nothing for null, so unlike the texts, an "id" of null refuses the reply.
  auto n = feedInteger(*v);
  if (!n) return fail(error, "record " + std::to_string(index) + ": \"" + key + "\" is no 32-bit integer");
  out = *n;
  return true;
}

}  // namespace

std::optional<std::int32_t> feedInteger(const Json& value) {
  if (value.isNull() || value.isBool() || value.isArray() || value.isObject()) return std::nullopt;
  return platform::text::parseInteger<std::int32_t>(value.textForm());
}

std::optional<std::vector<AnnouncementItem>> parseAnnouncementFeed(std::string_view body, std::string* error) {
  std::string jsonError;
  auto doc = Json::parse(body, &jsonError);
  if (!doc) {
    fail(error, body.empty() ? "the reply is empty" : "the reply is no JSON (" + jsonError + ")");
    return std::nullopt;
  }
  if (!doc->isObject()) return fail(error, "the reply is no JSON object"), std::nullopt;
  const Json* message = doc->find("message");
  if (!message || !message->isObject()) return fail(error, "\"message\" is missing or no object"), std::nullopt;
  const Json* ann = message->find("ann");
  if (!ann || !ann->isArray()) return fail(error, "\"message\".\"ann\" is missing or no array"), std::nullopt;

  std::vector<AnnouncementItem> items;
  items.reserve(ann->size());
  std::size_t index = 0;
  for (const Json& element : ann->asArray()) {
    // Counted up before its first use, so messages number elements from 1.
    ++index;
    if (!element.isObject()) return fail(error, "element " + std::to_string(index) + " is no object"), std::nullopt;
    const Json* record = element.find("Annoucement");
    if (!record || !record->isObject())
      return fail(error, "element " + std::to_string(index) + " has no \"Annoucement\" object"), std::nullopt;
    AnnouncementItem item;
    // The chain stops at the first key that fails, so `error` names that key and not a later one.
    if (!readInteger(*record, "id", item.id, index, error) ||
        !readText(*record, "title", item.title, index, error) ||
        !readText(*record, "content", item.content, index, error) ||
        !readText(*record, "thumbnail", item.thumbnail, index, error) ||
        !readText(*record, "contentImage", item.contentImage, index, error) ||
        !readText(*record, "created_on", item.created_on, index, error) ||
        !readInteger(*record, "published", item.published, index, error))
      return std::nullopt;
    items.push_back(std::move(item));
  }
  return items;
}
