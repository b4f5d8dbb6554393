// A fresh, empty directory under the system's temporary folder, removed with everything in it
// when the object goes away.
//
//   testsupport::TempDir dir;
//   writeFile(dir / "cache.bin", bytes);
#pragma once

#include <filesystem>
#include <string_view>

namespace testsupport {

class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "qiro-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace testsupport
