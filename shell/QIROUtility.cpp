/*
 * Holds the app's three settings in one process-wide record and derives server addresses and
 * content kinds from it. The accessors go through ready(), which loads the record on first use if
 * initialise() has not run yet. CheckExtension() consults the record only for the bundle
 * extension, and soundOn() reads the preferences without touching it.
 */
#include "shell/QIROUtility.h"

#include "platform/prefs/prefs.h"
#include "platform/runtime/log.h"
#include "platform/runtime/settings.h"

#include <stdexcept>

namespace {

struct Constants {
  bool ready = false;
  std::string apiEndpoint;
  std::string secretMessage;
  std::string bundleExtension;
};

Constants& constants() {
  static Constants c;
  return c;
}

const Constants& ready() {
  if (!constants().ready) QIROUtility::initialise();
  return constants();
}

bool isLoopbackHttp(const std::string& url) {
  for (const char* prefix : {"http://127.", "http://localhost", "http://[::1]"})
    if (url.rfind(prefix, 0) == 0) return true;
  return false;
}

}  // namespace

void QIROUtility::initialise() {
  Constants c;
  c.apiEndpoint = platform::settings::text("apiEndpoint", "http://127.0.0.1:8080/vopa/qiro");
  while (!c.apiEndpoint.empty() && c.apiEndpoint.back() == '/') c.apiEndpoint.pop_back();
  c.secretMessage = platform::settings::text("secretMessage", "");
  c.bundleExtension = platform::settings::text("bundleExtension", ".glb");
  c.ready = true;
  if (c.secretMessage.empty()) platform::log::warning("no shared secret is configured for the content server");
  if (c.apiEndpoint.rfind("http://", 0) == 0 && !isLoopbackHttp(c.apiEndpoint))
    platform::log::warning("the content server address is plain HTTP: the shared secret travels unencrypted");
  // The record is replaced only once it is complete, so an exception while reading settings leaves
  // the earlier values in place. References handed out by the accessors stay valid but then show
  // the new text.
  constants() = std::move(c);
}

const std::string& QIROUtility::APIENDPOINT() { return ready().apiEndpoint; }
std::string QIROUtility::SERVERORIGIN() {
  const std::string& endpoint = APIENDPOINT();
  const std::size_t scheme = endpoint.find("://");
  if (scheme == std::string::npos) return endpoint;
  const std::size_t path = endpoint.find_first_of("/?#", scheme + 3);
  return path == std::string::npos ? endpoint : endpoint.substr(0, path);
}

std::string QIROUtility::ServerUrl(const std::string& pathOrUrl) {
  if (pathOrUrl.empty() || pathOrUrl.front() != '/') return pathOrUrl;
  return SERVERORIGIN() + pathOrUrl;
}

const std::string& QIROUtility::SECRETMESSAGE() { return ready().secretMessage; }
const std::string& QIROUtility::BUNDLEEXTENSION() { return ready().bundleExtension; }

QIROUtility::ContentType QIROUtility::CheckExtension(std::optional<std::string_view> checkURL) {
  if (!checkURL) return ContentType::unknown;
  std::string_view url = *checkURL;
  if (url.find('\0') != std::string_view::npos) throw std::invalid_argument("a URL with a NUL character");
  std::string_view extension;
  auto dot = url.rfind('.');
  auto slash = url.rfind('/');
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash) && dot + 1 < url.size())
    extension = url.substr(dot);
  if (extension == ".jpg" || extension == ".png") return ContentType::image;
  if (extension == ".3g2") return ContentType::video;
  // Without the empty check, an empty configured extension would turn URLs that have no extension
  // into models.
  if (!extension.empty() && extension == BUNDLEEXTENSION()) return ContentType::model;
  return ContentType::unknown;
}

bool QIROUtility::soundOn() { return platform::prefs::getInt("sound", 1) != 0; }
