#include "platform/files/files.h"

#include "platform/files/safe_name.h"
#include "platform/runtime/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

namespace platform::files {
namespace fs = std::filesystem;

namespace {
Folders& folders() {
  static Folders f{"data", "cache", "assets"};
  return f;
}

bool writeFd(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}
}  // namespace

std::optional<std::string> safe_name(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.size() > 255) return std::nullopt;
  for (char c : name) {
    if (c == '\0' || c == '/' || c == '\\') return std::nullopt;
  }
  return std::string(name);
}

void configure(const Folders& f) {
  folders() = f;
  std::error_code ec;
  fs::create_directories(f.data, ec);
  if (ec) log::error("data folder '" + f.data + "' cannot be created: " + ec.message());
  fs::create_directories(f.cache, ec);
  if (ec) log::error("cache folder '" + f.cache + "' cannot be created: " + ec.message());
}

const std::string& dataPath() { return folders().data; }
const std::string& cachePath() { return folders().cache; }
const std::string& assetPath() { return folders().assets; }

bool exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

// File names made from URLs may carry a query string, where signatures travel: log lines show the
// path without it.
bool writeAllBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  fs::path target(path);
  std::error_code ec;
  if (target.has_parent_path()) fs::create_directories(target.parent_path(), ec);
  static std::mt19937_64 rng{std::random_device{}()};
  std::string tmp = path + ".tmp" + std::to_string(rng() % 1000000000ULL);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    log::error("cannot write '" + log::redactUrl(path) + "': " + std::strerror(errno));
    return false;
  }
  bool ok = writeFd(fd, bytes.data(), bytes.size()) && ::fsync(fd) == 0;
  int err = errno;
  ok = (::close(fd) == 0) && ok;
  if (ok && ::rename(tmp.c_str(), path.c_str()) == 0) return true;
  err = errno ? errno : err;
  ::unlink(tmp.c_str());
  log::error("cannot write '" + log::redactUrl(path) + "': " + std::strerror(err));
  return false;
}

bool writeAllText(const std::string& path, std::string_view text) {
  return writeAllBytes(path, std::vector<std::uint8_t>(text.begin(), text.end()));
}

std::optional<std::vector<std::uint8_t>> readAllBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<std::uint8_t> out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return out;
}

std::optional<std::string> readAllText(const std::string& path) {
  auto b = readAllBytes(path);
  if (!b) return std::nullopt;
  return std::string(b->begin(), b->end());
}

}  // namespace platform::files
