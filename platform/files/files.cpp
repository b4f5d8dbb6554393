/*
 * Keeps the process-wide folder paths and reads and writes whole files. A write goes to a randomly
 * named partial file beside the target, is synced, and is then renamed over it, so a reader finds
 * either the old content or the new. configure() replaces the default folders and sweeps partial
 * files out of the data and cache folders, so it has to run before the first write, or it could
 * delete one in progress. Failures to read or write come back as nullopt or false.
 */
#include "platform/files/files.h"

#include "platform/files/safe_name.h"
#include "platform/runtime/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <cstdio>
#include <random>
#include <sstream>

namespace platform::files {
namespace fs = std::filesystem;

namespace {
// The relative defaults hold until configure() assigns over them. The path getters return
// references into this one object, so a reference kept across configure() shows the new path.
Folders& folders() {
  static Folders f{"data", "cache", "assets"};
  return f;
}

// write() may accept fewer bytes than offered, so the loop moves on by what was taken: if 4 of 10
// bytes go out, the next call offers the remaining 6. An interrupted call is repeated; any other
// error returns false with errno left for the caller.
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

bool isUnfinishedWrite(std::string_view name) {
  // The length test fixes the suffix at 16 characters, and only lower-case hex passes, as
  // "%016llx" in writeAllBytes() produces it. A suffix of 00000000000000ff matches;
  // 00000000000000FF does not, so such a file is left alone.
  if (name.size() != kPartialPrefix.size() + 16 || !name.starts_with(kPartialPrefix)) return false;
  for (char c : name.substr(kPartialPrefix.size())) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

int removeUnfinishedWrites(const std::string& folder) {
  int removed = 0;
  std::error_code ec;
  // With an error code given, a folder that cannot be opened yields an end iterator: the loop does
  // not run and the count is 0.
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, ec)) {
    std::error_code kind;
    if (!entry.is_regular_file(kind) || !isUnfinishedWrite(entry.path().filename().string())) continue;
    std::error_code gone;
    // remove() also returns false, without an error, when the file has already gone; that is
    // neither counted nor logged.
    if (fs::remove(entry.path(), gone)) ++removed;
    else if (gone) log::warning("cannot remove unfinished file '" + entry.path().string() + "': " + gone.message());
  }
  return removed;
}

void configure(const Folders& f) {
  folders() = f;
  std::error_code ec;
  fs::create_directories(f.data, ec);
  if (ec) log::error("data folder '" + f.data + "' cannot be created: " + ec.message());
  // A successful call clears ec, so a failure of the data folder is not reported again for the
  // cache folder.
  fs::create_directories(f.cache, ec);
  if (ec) log::error("cache folder '" + f.cache + "' cannot be created: " + ec.message());
  // Nothing writes yet: whatever unfinished file lies here was left by a write that was cut short.
  const int removed = removeUnfinishedWrites(f.data) + (f.cache != f.data ? removeUnfinishedWrites(f.cache) : 0);
  if (removed > 0) log::info("removed " + std::to_string(removed) + " unfinished file(s) of an interrupted write");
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
  // The outcome is not tested here: if the folder is still missing, the open() below fails and
  // that is logged.
  if (target.has_parent_path()) fs::create_directories(target.parent_path(), ec);
  // The unfinished file has a short name of its own, in the same folder (so the rename stays on
  // one file system): a long target name cannot push it past the name limit, and leftovers of a
  // write cut short are recognised at the next start.
  static std::mt19937_64 rng{std::random_device{}()};
  // Room for 16 hex digits and the terminating NUL.
  char suffix[17];
  std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(rng()));
  const std::string partial = std::string(kPartialPrefix) + suffix;
  const std::string tmp = (target.has_parent_path() ? target.parent_path() / partial : fs::path(partial)).string();
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    log::error("cannot write '" + log::redactUrl(path) + "': " + std::strerror(errno));
    return false;
  }
  // The data must reach the disk before the rename; otherwise a power cut could leave the target
  // name on incomplete content.
  bool ok = writeFd(fd, bytes.data(), bytes.size()) && ::fsync(fd) == 0;
  int err = errno;
  // close() stands first so that it runs even after a failed write, and its own failure also keeps
  // the file from being renamed.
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
  // An empty file passes this test and gives an empty vector, so nullopt is kept for failures.
  if (in.bad()) return std::nullopt;
  return out;
}

std::optional<std::string> readAllText(const std::string& path) {
  auto b = readAllBytes(path);
  if (!b) return std::nullopt;
  return std::string(b->begin(), b->end());
}

}  // namespace platform::files
