/*
 * Runs the start-up screen as a frame timer that launches coroutine tasks. When the timer expires,
 * nextStep() picks the version check or the leaving task; a push token starts a registration task
 * that ends in the same nextStep(). The version check takes a minimum version from the server's
 * JSON reply, compares it with the installed one number by number, and then leaves the screen or
 * shows the update panel, while a failed request shows the retry panel. The tasks share the status
 * line, and the check keeps its request in a member that Retry() also uses.
 */
#include "shell/splashController.h"

#include "platform/json/json.h"
#include "platform/prefs/prefs.h"
#include "platform/runtime/game_object.h"
#include "platform/runtime/log.h"
#include "platform/runtime/time.h"
#include "platform/ui/widgets.h"
#include "shell/LevelManager.h"
#include "shell/QIROUtility.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

using platform::Json;

void splashController::describe(platform::TypeBuilder<splashController>& t) {
  t.field("duration", &splashController::duration);
  t.field("updatePanel", &splashController::updatePanel);
  t.field("retryPanel", &splashController::retryPanel);
  t.field("descriptionText", &splashController::descriptionText);
  t.field("timeoutSec", &splashController::timeoutSec);
  t.field("versionCheck", &splashController::versionCheck);
  t.field("logText", &splashController::logText);
  t.field("isTimeout", &splashController::isTimeout);
  t.field("currentTimeoutTimer", &splashController::currentTimeoutTimer);
  t.field("endPoint", &splashController::endPoint);
  t.field("googlePLayLink", &splashController::googlePLayLink);
  t.field("serverVersionNumber", &splashController::serverVersionNumber);
  t.action("checkEndPointVersion", &splashController::checkEndPointVersion);
  t.action("startSplash", &splashController::startSplash);
  t.action("ShowUpdateDialog", &splashController::ShowUpdateDialog);
  t.action("UpdateNow", &splashController::UpdateNow);
  t.action("Retry", &splashController::Retry);
}

// Formed when the screen is created; layout data may replace it.
splashController::splashController() : endPoint(QIROUtility::APIENDPOINT() + "/api/version") {}

// Rounds to the nearest whole number, halves away from zero, then builds the text from the last
// digit forwards: 1234567 becomes 1,234,567 and -1234.5 becomes -1,235.
std::string formatN0(double value) {
  long long n = std::llround(value);
  bool negative = n < 0;
  std::string digits = std::to_string(negative ? -n : n);
  std::string out;
  int count = 0;
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
    // At the last digit count is 0, and 0 % 3 is 0 too, so the first test keeps a comma off the
    // end.
    if (count && count % 3 == 0) out.insert(out.begin(), ',');
    out.insert(out.begin(), *it);
    ++count;
  }
  return negative ? "-" + out : out;
}

void splashController::setStatus(const std::string& text) { logText->setText(text); }

void splashController::start() {
  setStatus("Initializing ...");
  platform::system::setOrientation(platform::system::Orientation::portrait);
  platform::system::onPushToken(
      *this, [this](const std::string& provider, const std::string& token) { SendRegistrationId(provider, token); });
}

void splashController::update() {
  // The test comes before the adding, so the expiry is noticed one update after the limit is
  // passed: with a limit of 30, a sum of 29.99 and a frame of 0.02 s give 30.01, and the next
  // update fires. Setting isTimeout makes the next update fire whatever the sum is.
  if (currentTimeoutTimer > timeoutSec || isTimeout) {
    currentTimeoutTimer = 0;
    isTimeout = true;
  } else {
    currentTimeoutTimer += platform::Time::deltaTime();
  }
  if (isTimeout) {
    // Cleared before the step starts, so one expiry starts one step.
    isTimeout = false;
    nextStep();
  }
}

void splashController::nextStep() {
  if (versionCheck) checkEndPointVersion();
  else startSplash();
}

void splashController::SendRegistrationId(std::string, std::string registrationId) {
  // The provider name stays inside the app: only the token goes to the server.
  startTask(registrationTask(std::move(registrationId)));
}

platform::Task splashController::registrationTask(std::string registrationId) {
  std::string url = QIROUtility::APIENDPOINT() + "/api/push/register";
  platform::http::Request request = platform::http::post(
      url, {{"device_token", registrationId}, {"platform", "GCM"}, {"secretmessage", QIROUtility::SECRETMESSAGE()}},
      platform::http::limitsFor(platform::http::Use::json));
  setStatus("Registering push notification (" + formatN0(request.progress() * 100.0) + "%) ...");
  co_await request;
  setStatus("Done ...");
  (void)request.text();  // read and otherwise ignored, failed or not
  // Runs after a failed registration too, so start-up does not depend on push being available.
  nextStep();
}

void splashController::checkEndPointVersion() { startTask(versionCheckTask()); }

// Descends through message, Version and Android and gives nothing as soon as a level is absent or
// is not an object. The last value may be of another type than string: only null counts as
// missing, and the rest is passed on in its text form.
std::optional<std::string> splashController::readMinimumVersion(const std::string& body) {
  auto doc = Json::parse(body);
  if (!doc || !doc->isObject()) return std::nullopt;
  const Json* message = doc->find("message");
  if (!message || !message->isObject()) return std::nullopt;
  const Json* version = message->find("Version");
  if (!version || !version->isObject()) return std::nullopt;
  const Json* android = version->find("Android");
  if (!android || android->isNull()) return std::nullopt;
  return android->textForm();
}

platform::Task splashController::versionCheckTask() {
  setStatus("Checking version ...");
  // Held in the member and not in a local, so that Retry() can dispose of it.
  requestPOST = platform::http::post(endPoint, {{"secretmessage", QIROUtility::SECRETMESSAGE()}},
                                     platform::http::limitsFor(platform::http::Use::json));
  co_await requestPOST;
  // The screen's current request: a later task may have replaced it meanwhile.
  if (requestPOST.failed()) {
    setStatus("Error checking version ...");
    retryPanel->setActive(true);
    co_return;
  }
  // Emptied before the reply is read, so an unusable reply leaves no number from an earlier check
  // behind.
  serverVersionNumber = "";
  std::optional<std::string> minimum = readMinimumVersion(requestPOST.text());
  if (!minimum) {
    platform::log::warning("version reply unusable; the check ends without a result");
    co_return;
  }
  serverVersionNumber = *minimum;
  std::string installed = platform::system::appVersion();
  if (checkVersion(installed, serverVersionNumber)) {
    setStatus("Latest version detected ...");
    startSplash();
  } else {
    setStatus("Version outdated ...");
    ShowUpdateDialog();
  }
}

namespace {

// Keeps empty pieces: "1..2" gives "1", "" and "2", and an empty text gives one empty piece.
// parsePiece() then rejects the empty ones.
std::vector<std::string> splitVersion(const std::string& text) {
  std::vector<std::string> pieces;
  std::size_t begin = 0;
  for (;;) {
    auto dot = text.find('.', begin);
    pieces.push_back(text.substr(begin, dot == std::string::npos ? std::string::npos : dot - begin));
    if (dot == std::string::npos) break;
    begin = dot + 1;
  }
  return pieces;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Trims white space at both ends, takes one optional sign and insists on digits for the rest: "
// +07 " gives 7, while "1a", "-" and "" throw.
std::int32_t parsePiece(const std::string& piece) {
  std::size_t b = 0, e = piece.size();
  while (b < e && isSpace(piece[b])) ++b;
  while (e > b && isSpace(piece[e - 1])) --e;
  std::string_view digits(piece.data() + b, e - b);
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) throw std::invalid_argument("version piece '" + piece + "' is not a number");
  for (char c : digits)
    if (c < '0' || c > '9') throw std::invalid_argument("version piece '" + piece + "' is not a number");
  std::int64_t value = 0;
  for (char c : digits) {
    value = value * 10 + (c - '0');
    // Tested after each digit, so value cannot overflow 64 bits however long the piece is. The
    // limit is one above the 32-bit maximum because the sign is applied later: 2147483648 is still
    // legal as -2147483648, and without the minus the test after the loop rejects it.
    if (value > static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::max()) + 1)
      throw std::invalid_argument("version piece '" + piece + "' is out of range");
  }
  if (negative) value = -value;
  if (value > std::numeric_limits<std::int32_t>::max() || value < std::numeric_limits<std::int32_t>::min())
    throw std::invalid_argument("version piece '" + piece + "' is out of range");
  return static_cast<std::int32_t>(value);
}

}  // namespace

// Pads the shorter version with zeros and lets the first differing piece decide: 1.10 against
// 1.9.5 is compared as 1, 10, 0 against 1, 9, 5 and passes because 10 > 9. 1.2 and 1.2.0 are
// equal, which is enough. Both texts are parsed in full first, so a bad last piece throws even
// where an earlier one would have settled the result.
bool splashController::checkVersion(const std::string& appVersion, const std::string& minVersion) {
  auto a = splitVersion(appVersion), m = splitVersion(minVersion);
  std::size_t n = std::max(a.size(), m.size());
  std::vector<std::int32_t> av(n, 0), mv(n, 0);
  for (std::size_t i = 0; i < a.size(); ++i) av[i] = parsePiece(a[i]);
  for (std::size_t i = 0; i < m.size(); ++i) mv[i] = parsePiece(m[i]);
  for (std::size_t i = 0; i < n; ++i) {
    if (av[i] < mv[i]) return false;
    if (av[i] > mv[i]) return true;
  }
  return true;
}

void splashController::startSplash() { startTask(leavingTask()); }

platform::Task splashController::leavingTask() {
  setStatus("Starting ...");
  co_await platform::wait::seconds(duration);
  if (platform::prefs::getInt("isFirstStart", 0) == 0) {
    // The flag is stored before the scene change. The sound setting gets its initial value only in
    // this branch, so later starts leave a changed setting alone.
    platform::prefs::setInt("isFirstStart", 1);
    platform::prefs::setInt("sound", 1);
    LevelManager::gotoLevel("HowToUse", *this);
  } else {
    LevelManager::gotoLevel("ScanIt", *this);
  }
}

// The text quotes serverVersionNumber, which versionCheckTask() fills before calling this; invoked
// as a layout action, it shows whatever the field holds then.
void splashController::ShowUpdateDialog() {
  descriptionText->setText("There is a new version in the app store (" + serverVersionNumber +
                           ").\nPlease update now to enjoy the new features!");
  updatePanel->setActive(true);
}

void splashController::UpdateNow() { platform::system::openURL(googlePLayLink); }

// Disposes of the old request before the new check puts its own in the same member. Clearing
// isTimeout drops a pending expiry, but the time counted so far stays.
void splashController::Retry() {
  retryPanel->setActive(false);
  requestPOST.dispose();
  isTimeout = false;
  checkEndPointVersion();
}
