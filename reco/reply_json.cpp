/*
 * Turns a recognition reply into one line of JSON, with rounded numbers, null for absent optional
 * values and the keys in the order written.
 */
#include <nlohmann/json.hpp>

#include "reco/recognizer.h"

namespace reco {

std::string replyJson(const QueryReply& reply) {
  using json = nlohmann::ordered_json;
  // Started as an array so that a reply without matches gives [] and not null.
  json results = json::array();
  for (const auto& m : reply.results) {
    json corners = json::array();
    for (const auto& c : m.corners) corners.push_back({std::round(c.x * 100) / 100, std::round(c.y * 100) / 100});
    results.push_back({{"name", m.name},
                       {"id", m.id},
                       {"metadata", m.metadata ? json(*m.metadata) : json(nullptr)},
                       {"score", std::round(m.score * 1000) / 1000},
                       {"corners", corners},
                       {"size", {m.width, m.height}},
                       {"widthM", m.widthM ? json(*m.widthM) : json(nullptr)}});
  }
  // The replace handler puts U+FFFD for invalid UTF-8 in a name or metadata, where the default
  // would throw.
  return json{{"results", results}, {"ms", std::round(reply.ms * 10) / 10}}.dump(-1, ' ', false,
                                                                                 json::error_handler_t::replace);
}

}  // namespace reco
