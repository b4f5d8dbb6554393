/*
 * Waits for the location service, takes one reading and logs it, then sends that position to the
 * geocoding endpoint and logs each result. start() hands the whole sequence to the lookup()
 * coroutine, which gives up early when the service is off, too slow or failed. The text helpers
 * shape numbers for the log and the URL, and keep the key out of error texts.
 */
#include "location/GALocationController.h"
#include "platform/text/numbers.h"

#include "platform/json/json.h"
#include "platform/net/http.h"
#include "platform/runtime/log.h"
#include "platform/system/location.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace {

std::string doubleText(double value) {
  char buffer[64];
  // to_chars gives the shortest digits that read back as the same double. It writes no terminating
  // zero, so the string has to end at result.ptr.
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

// An error text from the transfer library could quote what it was given; the key stays out.
std::string withoutKey(std::string text, const std::string& key) {
  // An empty key would match at every position, and the loop below would insert asterisks without
  // end.
  if (key.empty()) return text;
  for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at)) text.replace(at, key.size(), "***");
  return text;
}

}  // namespace

void GALocationController::describe(platform::TypeBuilder<GALocationController>& t) {
  t.field("maxWaitSec", &GALocationController::maxWaitSec);
  t.secret("APIKEYFORIOSGEOCODING", &GALocationController::APIKEYFORIOSGEOCODING);
  t.secret("APIKEYFORANDROIDGEOCODING", &GALocationController::APIKEYFORANDROIDGEOCODING);
  t.field("APIENDPOINT", &GALocationController::APIENDPOINT);
}

std::string GALocationController::coordinateText(float value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.7g", static_cast<double>(value));
  std::string text = buffer;
  // 37.5 has no exponent and is returned as it is; 0.00001 prints as 1e-05 and goes on to
  // shortDecimal.
  if (text.find('e') == std::string::npos || !std::isfinite(value)) return text;
  // Tiny values come out in exponent form, which a query parameter should not carry.
  return platform::text::shortDecimal(static_cast<double>(value), 7);
}

std::string GALocationController::requestUrl(const std::string& endpoint, float latitude, float longitude,
                                             const std::string& key) {
  // Just the key is form-encoded. The coordinates go in as text with a literal comma, so 37.5 and
  // -122.25 give ?latlng=37.5,-122.25&key= and then the key.
  return endpoint + "?latlng=" + coordinateText(latitude) + "," + coordinateText(longitude) + "&" +
         platform::http::encodeForm({{"key", key}});
}

void GALocationController::start() { startTask(lookup()); }

platform::Task GALocationController::lookup() {
  namespace loc = platform::location;
  if (!loc::isEnabledByUser()) {
    platform::log::info("Location service is off");
    co_return;
  }
  loc::start();
  // Each pass waits one second and takes one unit off the budget. With the default 20, a service
  // that is ready after five passes leaves 15 and the lookup goes on.
  while (loc::status() == loc::Status::initialising && maxWaitSec > 0) {
    co_await platform::wait::seconds(1);
    maxWaitSec -= 1;
  }
  // The budget decides first: whatever the status, a used-up budget is a time-out.
  if (maxWaitSec < 1) {
    platform::log::info("Timed out");
    co_return;
  }
  if (loc::status() == loc::Status::failed) {
    platform::log::info("Unable to determine device location");
    co_return;
  }
  loc::Reading r = loc::lastData();
  platform::log::info("Location: " + coordinateText(r.latitude) + " " + coordinateText(r.longitude) + " " +
                      coordinateText(r.altitude) + " " + coordinateText(r.horizontalAccuracy) + " " +
                      doubleText(r.timestamp));

  const std::string& key = APIKEYFORANDROIDGEOCODING;
  platform::http::Request request = platform::http::get(requestUrl(APIENDPOINT, r.latitude, r.longitude, key),
                                                         platform::http::limitsFor(platform::http::Use::json));
  co_await request;
  if (request.failed()) {
    platform::log::info("Error ? : " + withoutKey(request.error(), key));
  } else {
    std::optional<platform::Json> reply = platform::Json::parse(request.text());
    if (!reply || !reply->isObject()) co_return;
    const platform::Json* results = reply->find("results");
    if (!results || !results->isArray()) co_return;
    for (const platform::Json& entry : results->asArray()) platform::log::info(entry.dump());
  }
  loc::stop();
}
