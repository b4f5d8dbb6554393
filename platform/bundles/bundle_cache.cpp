/*
 * Stores bundles as files whose names are built from a hash of the URL and a version number. Every
 * access goes through pathFor(), so storing, checking and loading agree on the name. A store
 * writes a temporary file, renames it into place and then removes other versions of the same URL.
 * Both cleaning methods recognise files through ownedName(), so the name format there and in
 * pathFor() must change together.
 */
#include "platform/bundles/bundle_cache.h"

#include <openssl/evp.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/bundles/bundle_loader.h"
#include "platform/runtime/log.h"

namespace platform::bundles {
namespace {

namespace fs = std::filesystem;

// Owns one file descriptor and closes it on scope exit, which covers the early returns. Copying is
// disabled because two owners would close the same number twice.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes early so that the caller can see a failure, which the destructor cannot report. The
  // member is cleared first, so the destructor does not close the number again; with nothing open
  // the result is true.
  bool close() {
    int fd = fd_;
    fd_ = -1;
    return fd < 0 || ::close(fd) == 0;
  }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// Upper-case digits are refused because urlHash() writes lower case only.
bool isHex(std::string_view s) {
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool isDigits(std::string_view s) {
  // Without this check a name with no version, ending in "-v.glb", would pass.
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// "<64 hex>-v<digits>.glb", optionally followed by ".tmp-<anything>" for an unfinished store.
// Returns the hash part when the name is one of ours.
std::optional<std::string> ownedName(const std::string& name) {
  // The shortest possible name has 71 characters: 64 of hash, "-v", one digit and ".glb". The
  // check also keeps the substr() calls below within range.
  if (name.size() < 64 + 2 + 1 + 4) return std::nullopt;
  std::string_view view(name);
  if (!isHex(view.substr(0, 64)) || view.substr(64, 2) != "-v") return std::nullopt;
  // The version starts at position 66. For "-v12.glb" the extension is found at 68, so the two
  // characters between them, "12", must be digits.
  std::size_t glb = view.find(".glb", 66);
  if (glb == std::string_view::npos || !isDigits(view.substr(66, glb - 66))) return std::nullopt;
  std::string_view rest = view.substr(glb + 4);
  if (!rest.empty() && rest.rfind(".tmp-", 0) != 0) return std::nullopt;
  return std::string(view.substr(0, 64));
}

// A single write may take fewer bytes than asked, so the pointer and the remaining size advance by
// what was accepted. A call interrupted by a signal is repeated.
bool writeAll(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= std::size_t(n);
  }
  return true;
}

}  // namespace

BundleCache::BundleCache(std::filesystem::path directory) : directory_(std::move(directory)) {}

std::string BundleCache::urlHash(std::string_view url) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(url.data(), url.size(), digest, &length, EVP_sha256(), nullptr) != 1 || length != 32) {
    // Without a digest no safe name exists; the fixed name keeps every URL inside the folder.
    platform::log::error("bundle cache: SHA-256 unavailable");
    return std::string(64, '0');
  }
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (unsigned int i = 0; i < length; ++i) {
    // The high half of the byte comes first: 0xAF gives "a" and then "f".
    out.push_back(hex[digest[i] >> 4]);
    out.push_back(hex[digest[i] & 15]);
  }
  return out;
}

fs::path BundleCache::pathFor(std::string_view url, std::uint32_t version) const {
  return directory_ / (urlHash(url) + "-v" + std::to_string(version) + ".glb");
}

bool BundleCache::isCached(std::string_view url, std::uint32_t version) const {
  std::error_code ec;
  const fs::path path = pathFor(url, version);
  // On an error file_size() returns the largest possible value, which is above zero, so the error
  // code has to be checked last. An empty file does not count as cached.
  return fs::is_regular_file(path, ec) && fs::file_size(path, ec) > 0 && !ec;
}

bool BundleCache::store(std::string_view url, std::uint32_t version, std::span<const std::uint8_t> bytes) {
  const fs::path target = pathFor(url, version);
  const std::string name = target.filename().string();
  if (bytes.empty()) {
    platform::log::warning("bundle cache: refusing to store an empty bundle as " + name);
    return false;
  }
  if (bytes.size() > limits::kMaxFileBytes) {
    platform::log::warning("bundle cache: bundle for " + name + " is larger than " + std::to_string(limits::kMaxFileBytes) + " bytes");
    return false;
  }
  std::error_code ec;
  fs::create_directories(directory_, ec);
  if (ec) {
    platform::log::warning("bundle cache: cannot create " + directory_.string() + ": " + ec.message());
    return false;
  }
  // mkstemp() replaces the X characters in this string with a unique suffix, so temp holds the
  // real name afterwards. The file lies in the target's directory because a rename is atomic only
  // within one file system.
  std::string temp = (directory_ / (name + ".tmp-XXXXXX")).string();
  Fd fd(::mkstemp(temp.data()));
  if (!fd.valid()) {
    platform::log::warning("bundle cache: cannot create a temporary file for " + name + ": " + std::strerror(errno));
    return false;
  }
  // The data is flushed before the rename; otherwise a crash could leave the final name pointing
  // at incomplete contents.
  bool ok = writeAll(fd.get(), bytes.data(), bytes.size()) && ::fsync(fd.get()) == 0;
  int saved = errno;
  // close() stands first so that it runs even when writing has failed.
  ok = fd.close() && ok;
  if (ok && ::rename(temp.c_str(), target.c_str()) != 0) {
    saved = errno;
    ok = false;
  }
  if (!ok) {
    ::unlink(temp.c_str());
    platform::log::warning("bundle cache: cannot write " + name + ": " + std::strerror(saved));
    return false;
  }
  // The rename is durable only once the directory entry is on disk.
  Fd dir(::open(directory_.c_str(), O_RDONLY | O_DIRECTORY));
  if (dir.valid()) ::fsync(dir.get());

  // The hash part identifies the URL. After storing version 2, files of versions 1 and 3 with the
  // same hash are both removed, while temporary files are left alone. A failed removal is only
  // logged, since the new bundle is already in place.
  const std::string hash = name.substr(0, 64);
  std::vector<fs::path> older;
  for (const fs::directory_entry& entry : fs::directory_iterator(directory_, ec)) {
    const std::string other = entry.path().filename().string();
    auto owner = ownedName(other);
    if (owner && *owner == hash && other != name && other.find(".tmp-") == std::string::npos) older.push_back(entry.path());
  }
  for (const fs::path& path : older) {
    std::error_code removeError;
    fs::remove(path, removeError);
    if (removeError) platform::log::warning("bundle cache: cannot remove old version " + path.filename().string() + ": " + removeError.message());
  }
  return true;
}

std::optional<std::vector<std::uint8_t>> BundleCache::loadBytes(std::string_view url, std::uint32_t version) const {
  const fs::path path = pathFor(url, version);
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    // A missing file is an ordinary cache miss and is not logged.
    if (errno != ENOENT) platform::log::warning("bundle cache: cannot open " + path.filename().string() + ": " + std::strerror(errno));
    return std::nullopt;
  }
  struct stat info {};
  // Checking the open descriptor instead of the path makes sure that the file examined is the one
  // read below.
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    platform::log::warning("bundle cache: " + path.filename().string() + " is not a regular file");
    return std::nullopt;
  }
  if (std::uint64_t(info.st_size) > limits::kMaxFileBytes) {
    platform::log::warning("bundle cache: " + path.filename().string() + " is larger than a bundle may be");
    return std::nullopt;
  }
  std::vector<std::uint8_t> bytes(std::size_t(info.st_size));
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::read(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // Zero means the file ended before the size reported by fstat(), so the load fails instead of
    // returning a partly filled buffer.
    if (n <= 0) {
      platform::log::warning("bundle cache: cannot read " + path.filename().string());
      return std::nullopt;
    }
    done += std::size_t(n);
  }
  return bytes;
}

bool BundleCache::clear() {
  std::error_code ec;
  // A directory that does not exist holds nothing to remove and counts as cleared.
  if (!fs::exists(directory_, ec)) return !ec;
  bool ok = true;
  fs::directory_iterator it(directory_, ec);
  if (ec) {
    platform::log::warning("bundle cache: cannot list " + directory_.string() + ": " + ec.message());
    return false;
  }
  // Paths are collected first so that the directory does not change while it is being walked.
  std::vector<fs::path> owned;
  for (const fs::directory_entry& entry : it) {
    if (ownedName(entry.path().filename().string())) owned.push_back(entry.path());
  }
  for (const fs::path& path : owned) {
    const std::string name = path.filename().string();
    std::error_code removeError;
    fs::remove(path, removeError);
    if (removeError) {
      platform::log::warning("bundle cache: cannot remove " + name + ": " + removeError.message());
      ok = false;
    }
  }
  platform::log::info(ok ? "bundle cache cleared" : "bundle cache could not be cleared completely");
  return ok;
}

// A name does not show whether its temporary file is still being written, so no store may be
// running during this call. If the directory cannot be opened, the loop has no entries and the
// result is 0.
int BundleCache::removeUnfinishedStores() {
  std::error_code ec;
  int removed = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(directory_, ec)) {
    const std::string name = entry.path().filename().string();
    if (!ownedName(name) || name.find(".tmp-") == std::string::npos) continue;
    std::error_code removeError;
    // remove() returns false without an error when the file is already gone; that is neither
    // counted nor logged.
    if (fs::remove(entry.path(), removeError)) ++removed;
    else if (removeError) platform::log::warning("bundle cache: cannot remove " + name + ": " + removeError.message());
  }
  if (removed > 0) platform::log::info("bundle cache: removed " + std::to_string(removed) + " unfinished store(s)");
  return removed;
}

}  // namespace platform::bundles
