/*
 * Checks a target's metadata record by reading it the way the app does, and reports the values
 * read, errors, warnings and the keys at which the app would stop. checkRecord parses the text,
 * then goes through a content step and a follow-up step. Walk wraps each read and turns a
 * MetadataError into a recorded error. For a parsed record, findings added straight to errors are
 * values the app can read but that are not usable, so they do not count as stops.
 */
#include "server/studio/record_check.h"

#include <cctype>
#include <cstdio>
#include <functional>
#include <optional>
#include <set>

#include "scan/CloudContentManager.h"
#include "scan/Metadata.h"

namespace server::studio {
namespace {

using QIRO::Metadata;
using QIRO::MetadataError;

// Keys the legacy scan screen reads; the scan screen ignores them, so they are no typo.
const std::set<std::string, std::less<>> kLegacyKeys = {"bundleIOS", "dmid", "stayOnScreen", "xrot", "popupdelay"};
// Must list each key that checkRecord reads, or a valid record would draw the "does not read"
// warning for it.
const std::set<std::string, std::less<>> kKnownKeys = {
    "bundleAndroid", "fileSize", "transparentVideo", "isGreenScreen", "chromaKeyColor", "transx", "transy",
    "transz", "rotx", "roty", "rotz", "scale", "animation", "popupLink", "weblink", "couponLink", "tel"};

// Nine significant digits are enough to tell any two floats apart, and %g drops trailing zeros:
// 1.0f gives "1", 0.1f gives "0.100000001".
std::string number(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.9g", v);
  return buf;
}

// The codes are single values, not flags to combine: 3 gets the default text, not a mix of 1 and
// 2.
const char* playMode(int code) {
  switch (code) {
    case 0: return "the clip's own setting";
    case 1: return "play once";
    case 2: return "loop";
    case 4: return "ping-pong";
    case 8: return "play once and hold the last frame";
    default: return "a play mode the clips do not know";
  }
}

// Keeps a reference to the caller's RecordCheck, which must outlive the walk.
class Walk {
 public:
  Walk(const Metadata& record, RecordCheck& out) : record_(record), out_(out) {}

  // Reads one key through the app's reader; an error is recorded once per key and ends the step
  // in the app's eyes (the first one per step goes to appStops).
  template <typename Read>
  auto read(const std::string& key, Read&& reader) -> std::optional<decltype(reader())> {
    // nullopt tells the caller to skip the key. Only MetadataError is handled; any other exception
    // passes through.
    try {
      return reader();
    } catch (const MetadataError& e) {
      fail(key, e.what());
      return std::nullopt;
    }
  }

  // Each failure goes to errors, but only the first since newStep goes to appStops. If transx and
  // scale are both unreadable, both are listed as errors and only transx as a stop. With two
  // steps, a parsed record yields at most two stops.
  void fail(const std::string& key, const std::string& message) {
    if (!stepStopped_) {
      out_.appStops.push_back(key);
      stepStopped_ = true;
    }
    out_.errors.push_back({key, message});
  }
  void newStep() { stepStopped_ = false; }

 private:
  const Metadata& record_;
  RecordCheck& out_;
  bool stepStopped_ = false;
};

// Everything that is neither image nor video is called a bundle, the model kind included.
std::string kindName(::QIROUtility::ContentType kind) {
  switch (kind) {
    case ::QIROUtility::ContentType::image: return "image";
    case ::QIROUtility::ContentType::video: return "video";
    default: return "bundle";
  }
}

}  // namespace

// Accepts a lower-case http or https scheme followed by a host that is not empty. It is a check of
// form only; nothing is looked up.
bool isWebAddress(const std::string& text) {
  std::string_view rest = text;
  if (rest.rfind("https://", 0) == 0) {
    rest.remove_prefix(8);
  } else if (rest.rfind("http://", 0) == 0) {
    rest.remove_prefix(7);
  } else {
    return false;
  }
  // Refuses spaces, control bytes and DEL anywhere in the text; bytes from 0x80 up pass.
  for (unsigned char c : text) {
    if (c <= 0x20 || c == 0x7f) return false;
  }
  // The host ends at the first slash, question mark or hash, or at the end of the text when there
  // is none. What stands before the last @ is dropped, so "user@:80" leaves ":80", which has a
  // port but no host and is refused.
  std::size_t hostEnd = rest.find_first_of("/?#");
  std::string_view host = rest.substr(0, hostEnd);
  if (auto at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
  return !host.empty() && host.front() != ':';
}

// Counts digits and lets common separators through: "+12 (0)34-56" has 7 digits and passes. A plus
// is accepted only as the very first character, so "12+34" and "(+12)" fail.
bool isPhoneNumber(const std::string& text) {
  std::size_t digits = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= '0' && c <= '9') {
      ++digits;
    } else if (c == '+') {
      if (i != 0) return false;
    } else if (c != ' ' && c != '-' && c != '.' && c != '/' && c != '(' && c != ')') {
      return false;
    }
  }
  return digits >= 3 && digits <= 17;
}

RecordCheck checkRecord(const std::string& text) {
  RecordCheck out;
  std::optional<Metadata> parsed = Metadata::parse(text);
  if (!parsed) {
    // The empty key stands for the record as a whole.
    out.appStops.push_back("");
    out.errors.push_back({"", "the record must be a JSON object; the app shows nothing for this target"});
    return out;
  }
  out.isObject = true;
  const Metadata& record = *parsed;
  Walk walk(record, out);

  for (const auto& [key, value] : record.values()) {
    if (kKnownKeys.count(key) || kLegacyKeys.count(key)) continue;
    out.warnings.push_back({key, "the app does not read \"" + key + "\" (keys are case-sensitive)"});
  }

  // The content step.
  auto url = walk.read("bundleAndroid", [&] { return record.text("bundleAndroid"); });
  if (!url) return out;  // the app stops before anything else, the follow-up step included
  out.reads["bundleAndroid"] = *url;
  // An empty URL is a warning, not an error, and the follow-up keys are not checked, since the app
  // offers no links in this case.
  if (url->empty()) {
    out.kind = "none";
    out.warnings.push_back({"bundleAndroid", "no content URL: the target shows nothing and offers no links"});
    return out;
  }
  // Uses the app's own function, so the kind reported here is the one the app will pick.
  auto kind = QIRO::CloudContentManager::contentKindOf(*url);
  out.kind = kindName(kind);
  // Neither finding ends the check. The ending is compared exactly, so ".GLB" draws the warning
  // too; the length test keeps size() - 4 from wrapping.
  if (!isWebAddress(*url)) {
    out.errors.push_back({"bundleAndroid", "the content URL must be a web address (http:// or https://)"});
  } else if (kind == ::QIROUtility::ContentType::model && url->size() >= 4 &&
             url->compare(url->size() - 4, 4, ".glb") != 0) {
    out.warnings.push_back({"bundleAndroid", "the app takes this URL for a content bundle (.glb): pictures end in "
                                             ".jpg or .png, videos in .mp4 or .3g2"});
  }

  // The size is read for bundles alone; with a picture or video the key is left unexamined.
  if (kind == ::QIROUtility::ContentType::model && record.contains("fileSize")) {
    if (auto size = walk.read("fileSize", [&] { return record.integer("fileSize"); })) {
      out.reads["fileSize"] = std::to_string(*size);
      if (*size < 0) out.errors.push_back({"fileSize", "the size cannot be negative"});
    }
  }
  if (kind == ::QIROUtility::ContentType::video) {
    // Starts at 0, the value for an absent key; nullopt afterwards means the key is there but
    // could not be read. The same holds for green below.
    std::optional<std::int32_t> transparent = 0;
    if (record.contains("transparentVideo"))
      transparent = walk.read("transparentVideo", [&] { return record.integer("transparentVideo"); });
    std::optional<std::int32_t> green = 0;
    if (record.contains("isGreenScreen")) green = walk.read("isGreenScreen", [&] { return record.integer("isGreenScreen"); });
    if (transparent) out.reads["transparentVideo"] = std::to_string(*transparent);
    if (green) out.reads["isGreenScreen"] = std::to_string(*green);
    // The key colour is read only when both switches are exactly 1, so a bad colour in any other
    // record goes unreported.
    if (transparent && green && *transparent == 1 && *green == 1) {
      if (auto colour = walk.read("chromaKeyColor", [&] { return record.colour("chromaKeyColor"); })) {
        out.reads["chromaKeyColor"] = number(colour->r) + "," + number(colour->g) + "," + number(colour->b) + "," +
                                      number(colour->a);
      }
    }
    if (transparent) {
      // 1 and 1 give "colour-keyed", 1 and 0 give "cut-off"; any value of transparentVideo other
      // than 1 gives "opaque".
      out.reads["look"] = *transparent != 1 ? "opaque" : (green && *green == 1) ? "colour-keyed" : "cut-off";
    }
  }
  // An absent pose key or play mode is the app's default; only a value that is there can stop it.
  for (const char* key : {"transx", "transy", "transz", "rotx", "roty", "rotz", "scale"}) {
    // An absent key is reported with its default, "1" for scale and "0" for the six others.
    const float fallback = std::string_view(key) == "scale" ? 1.0f : 0.0f;
    if (!record.contains(key)) out.reads[key] = number(fallback);
    else if (auto v = walk.read(key, [&] { return record.real(key); })) out.reads[key] = number(*v);
  }
  std::optional<std::int32_t> code = 0;
  if (record.contains("animation")) code = walk.read("animation", [&] { return record.wrapCode("animation"); });
  if (code) {
    out.reads["animation"] = std::to_string(*code) + " (" + playMode(*code) + ")";
  }

  // The follow-up step runs once the content step has ended, however it ended.
  walk.newStep();
  if (record.contains("popupLink")) {
    if (auto popup = walk.read("popupLink", [&] { return record.trimmedText("popupLink"); })) {
      out.reads["popupLink"] = *popup;
      // A link that is empty after trimming is accepted without an error.
      if (!popup->empty() && !isWebAddress(*popup)) {
        out.errors.push_back({"popupLink", "the pop-up link must be a web address (http:// or https://)"});
      }
    }
  }
  // An absent link or phone number is no button.
  for (const char* key : {"weblink", "couponLink"}) {
    if (!record.contains(key)) continue;
    auto shown = walk.read(key, [&] { return record.trimmedText(key); });
    // Moves on to the next key instead of leaving the loop, so a bad weblink does not hide a fault
    // in couponLink.
    if (!shown) continue;
    out.reads[key] = *shown;
    if (shown->empty()) continue;
    // find has an entry to return, because contains was tested above. The untrimmed value is
    // needed to see what trimmedText evens out: a value that is not a string, and spaces around
    // the link. The type test must come before asString.
    const platform::Json* raw = record.find(key);
    if (!raw->isString()) {
      out.errors.push_back({key, std::string("the link is a ") + raw->kindName() +
                                     ": the app shows its button but opens nothing"});
    } else if (raw->asString() != *shown) {
      out.errors.push_back({key, "spaces around the link: the app would open them with it"});
    } else if (!isWebAddress(*shown)) {
      out.errors.push_back({key, "the link must be a web address (http:// or https://)"});
    }
  }
  if (!record.contains("tel")) return out;
  // The text is trimmed before the check, so a blank in front of a leading plus does not fail it.
  if (auto tel = walk.read("tel", [&] { return record.trimmedText("tel"); })) {
    out.reads["tel"] = *tel;
    if (!tel->empty() && !isPhoneNumber(*tel)) {
      out.errors.push_back({"tel", "not a phone number: digits, an optional leading +, spaces, - or brackets"});
    }
  }
  return out;
}

}  // namespace server::studio
