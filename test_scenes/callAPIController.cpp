/*
 * Sends one form post to a test service and logs how it went. The coroutine first has serviceUrl()
 * build the address from the settings, and ends before any request is made if there is none.
 */
#include "test_scenes/callAPIController.h"
#include "shell/QIROUtility.h"

#include "platform/net/http.h"
#include "platform/runtime/log.h"

void callAPIController::describe(platform::TypeBuilder<callAPIController>& t) {
  t.field("message", &callAPIController::message);
  t.field("host", &callAPIController::host);
  t.field("port", &callAPIController::port);
}

std::optional<std::string> callAPIController::serviceUrl() const {
  // No host of its own: the configured content server's.
  if (host.empty() && port == 0) return QIROUtility::ServerUrl(std::string(kServicePath));
  if (host.empty() || host.find_first_of("/@:?#\\ \t\r\n") != std::string::npos) return std::nullopt;
  if (port < 1 || port > 65535) return std::nullopt;
  return "http://" + host + ":" + std::to_string(port) + std::string(kServicePath);
}

void callAPIController::start() { startTask(callService()); }

platform::Task callAPIController::callService() {
  std::optional<std::string> url = serviceUrl();
  if (!url) {
    platform::log::error("callAPIController: unusable service host or port, nothing sent");
    co_return;
  }
  platform::http::Request request =
      platform::http::post(*url, {{"Content", message}}, platform::http::limitsFor(platform::http::Use::json));
  co_await request;
  if (request.failed()) platform::log::error("error ! : " + request.error());
  // Reached after a failed request as well, so this line marks the end of the call, not its
  // success.
  platform::log::info("done ?");
}
