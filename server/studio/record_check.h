// What the app will make of a target's metadata record, checked with the app's own record reader
// and content classification, so the studio's form and the scan screen never disagree.
//
//   studio::RecordCheck c = studio::checkRecord(R"({"bundleAndroid":"https://x/clip.mp4", ...})");
//   if (!c.ok()) show(c.errors);        // one entry per key, in the order the app reads them
//   c.kind;                             // "bundle", "video", "image", or "none" for empty content
//   c.appStops;                         // keys at which a step of the scan screen would stop
//
// The scan screen reads the record in two steps: the content step (the content URL, the keys of
// its kind, then the pose and play mode) and, once that step has run, the follow-up step (pop-up
// link, then the call-to-action links and phone number). Each step stops at its first key that
// is there but does not convert, or that is needed and missing (the content URL, a keyed video's
// colour); any other absent key takes the app's default. `appStops` names those keys. `errors`
// lists every key that fails, so the form can show them all at once, and adds what the app would
// accept but could not use: a link that is no web address or that carries spaces the app would
// open with it, a phone number that is no phone number, a content URL that is no web address.
// `warnings` are kept apart: the record works, but probably not as meant.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace server::studio {

struct RecordProblem {
  std::string key;  // "" for the record as a whole
  std::string message;
};

struct RecordCheck {
  bool isObject = false;
  std::string kind;                        // "" when the content URL cannot be read
  std::vector<RecordProblem> errors;
  std::vector<RecordProblem> warnings;
  std::vector<std::string> appStops;       // in reading order; "" when the record is no object
  std::map<std::string, std::string> reads;  // key -> the value as the app converts it
  bool ok() const { return errors.empty(); }
};

RecordCheck checkRecord(const std::string& text);

// "https://host/..." or "http://host/...": a scheme, a host and no white space or control bytes.
bool isWebAddress(const std::string& text);
// An optional "+", then digits with spaces, "-", ".", "/" or brackets between them; 3 to 17 digits.
bool isPhoneNumber(const std::string& text);

}  // namespace server::studio
