// Helpers of the bundle tests: a temporary directory that removes itself, file reading, and a
// capture of the engine log.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/runtime/log.h"

namespace bundles_test {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qiro-bundles-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline std::vector<std::uint8_t> readFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

inline std::vector<std::string> listDir(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Collects log lines while alive, keeping stderr quiet.
class LogCapture {
 public:
  LogCapture() {
    platform::log::setStderr(false);
    platform::log::setSink([this](platform::log::Level level, std::string_view text) { lines.push_back({level, std::string(text)}); });
  }
  ~LogCapture() {
    platform::log::setSink(nullptr);
    platform::log::setStderr(true);
  }
  std::size_t count(platform::log::Level level) const {
    std::size_t n = 0;
    for (const auto& l : lines) n += l.first == level;
    return n;
  }
  std::vector<std::pair<platform::log::Level, std::string>> lines;
};

}  // namespace bundles_test
