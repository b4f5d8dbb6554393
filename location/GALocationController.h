// A diagnostic lookup: when its screen starts, it takes one position from the location service and
// asks the geocoding service for the addresses there; everything it learns goes to the log.
//
//   {"type": "GALocationController", "APIKEYFORANDROIDGEOCODING": "...", "maxWaitSec": 20}
//
// The key sent is the Android one; neither key is ever written to the log or the trace.
#pragma once

#include "platform/runtime/component.h"
#include "platform/runtime/registry.h"

#include <string>

class GALocationController : public platform::Component {
  QIRO_COMPONENT(GALocationController)
 public:
  static void describe(platform::TypeBuilder<GALocationController>& t);

  // Counted down in place while the service initialises; not restored.
  float maxWaitSec = 20;
  std::string APIKEYFORIOSGEOCODING;
  std::string APIKEYFORANDROIDGEOCODING;
  std::string APIENDPOINT = "https://maps.googleapis.com/maps/api/geocode/json";

  // The request URL for a position: APIENDPOINT?latlng=LAT,LON&key=KEY.
  static std::string requestUrl(const std::string& endpoint, float latitude, float longitude, const std::string& key);
  // The default text form of a 32-bit float: at most 7 significant digits, no trailing zeros.
  static std::string coordinateText(float value);

  void start() override;

 private:
  platform::Task lookup();
};
