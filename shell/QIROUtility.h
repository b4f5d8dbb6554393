// What several screens share: the content kinds, the legacy screen's message enumerations, the
// content server's address and shared secret, and the classification of a content URL.
//
//   std::string url = QIROUtility::APIENDPOINT() + "/api/version";
//   if (QIROUtility::CheckExtension(url) == QIROUtility::ContentType::image) ...
//
// The three settings come from the app's settings ("apiEndpoint", "secretMessage",
// "bundleExtension"), read once when the app starts (initialise()).
#pragma once

#include <optional>
#include <string>
#include <string_view>

class QIROUtility {
 public:
  enum class ContentType { model = 0, video = 1, image = 2, unknown = 3 };
  enum class MessageType { info = 0, warning = 1, alert = 2 };
  enum class MessageStatus { error = 0, displayDownload = 1, nostatus = 2 };

  // Base URL of the content server's API, without a trailing "/".
  static const std::string& APIENDPOINT();
  // The shared secret sent in "secretmessage"; never logged.
  static const std::string& SECRETMESSAGE();
  // The content server's origin ("http://127.0.0.1:8080"): APIENDPOINT up to its path.
  static std::string SERVERORIGIN();
  // A URL on the content server: a text starting with "/" is a path on SERVERORIGIN, anything
  // else is taken as it stands (an absolute URL).
  static std::string ServerUrl(const std::string& pathOrUrl);
  // File extension of content bundles, period included.
  static const std::string& BUNDLEEXTENSION();

  // Classifies a URL by its extension (absent URL: unknown). Throws std::invalid_argument for a
  // URL with a NUL character.
  static ContentType CheckExtension(std::optional<std::string_view> checkURL);

  // Whether sound of AR content is on: the preference "sound" (0 off, anything else on), on when it
  // was never written. Every toggle shows and every content placement applies this same reading,
  // so what a toggle shows is what takes effect.
  static bool soundOn();

  // Reads the settings; the app calls it once at start, before any screen exists.
  static void initialise();
};
