// App-wide settings from `assets/settings.json`, read once; the runner may override single keys.
//
//   platform::settings::load(assetDir + "/settings.json");
//   platform::settings::setOverride("apiEndpoint", "http://127.0.0.1:8080/vopa/qiro");
//   std::string base = platform::settings::text("apiEndpoint", "");
//
// Values are never logged: some of them are secrets.
#pragma once

#include "platform/json/json.h"

#include <optional>
#include <string>

namespace platform::settings {

// Reads the file; a missing or broken file is reported and leaves no settings.
bool load(const std::string& path);
void setOverride(const std::string& key, Json value);
void clear();
std::optional<Json> get(const std::string& key);
std::string text(const std::string& key, const std::string& fallback);

}  // namespace platform::settings
