// Posts one form field "Content" to the test web service when its scene starts and logs when
// the answer is in.
//
//   {"type": "callAPIController", "message": "hello", "host": "", "port": 0}
//   {"type": "callAPIController", "message": "hello", "host": "127.0.0.1", "port": 8080}
//
// The request goes to /MyWebServiceTestForm/Service.php on the configured content server (no host
// and port 0, as the scene has it) or on http://HOST:PORT, and nowhere else; a host
// that is not a bare name or address (it holds "/", "@", ":", "?", "#" or blanks) is refused
// with a log line and nothing is sent.
#pragma once

#include "platform/runtime/component.h"
#include "platform/runtime/registry.h"

#include <optional>
#include <string>
#include <string_view>

class callAPIController : public platform::Component {
  QIRO_COMPONENT(callAPIController)
 public:
  static void describe(platform::TypeBuilder<callAPIController>& t);

  static constexpr std::string_view kServicePath = "/MyWebServiceTestForm/Service.php";

  std::string message;
  std::string host = "127.0.0.1";
  int port = 8080;

  // The service address for the settings, or nothing when host or port is unusable.
  std::optional<std::string> serviceUrl() const;

  void start() override;

 private:
  platform::Task callService();
};
