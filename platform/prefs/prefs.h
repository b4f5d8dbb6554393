// The preference store: integer values by key, kept in a file of the persistent data folder.
//
//   int sound = platform::prefs::getInt("sound", 1);   // 1 when absent
//   platform::prefs::setInt("sound", 0);              // the file is rewritten whole, atomically
//
// A corrupt or truncated file is reported once and read as empty; the next set writes a good one.
#pragma once

#include <map>
#include <memory>
#include <string>

namespace platform::prefs {

class Store {
 public:
  // Reads `path` (missing: empty).
  explicit Store(std::string path);
  int getInt(const std::string& key, int absent) const;
  bool hasKey(const std::string& key) const { return values_.count(key) != 0; }
  // Stores and writes the file; a failed write is logged and the value stays in memory.
  void setInt(const std::string& key, int value);
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::map<std::string, int> values_;
};

// The store the app uses; the runner opens it in the data folder ("prefs.json").
void open(const std::string& path);
Store& current();
int getInt(const std::string& key, int absent);
void setInt(const std::string& key, int value);
bool hasKey(const std::string& key);

}  // namespace platform::prefs
