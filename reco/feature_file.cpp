/*
 * Stores features as checksummed binary files and replaces files on disk in one step.
 * encodeFeatureFile packs the fields and frame wraps them with a magic, version, length and
 * checksum; decodeFeatureFile has unframe check all of these before it reads a field. Writing goes
 * through a temporary file named after the writing process, which lets
 * removeAbandonedTemporaryFiles tell leftovers from writes still under way.
 */
#include "reco/feature_file.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include <cstring>
#include <fstream>
#include <random>
#include <stdexcept>

namespace reco {

namespace fs = std::filesystem;

std::uint64_t checksum(const std::uint8_t* data, std::size_t size) {
  std::uint64_t h = 1469598103934665603ull;
  for (std::size_t i = 0; i < size; ++i) {
    h ^= data[i];
    h *= 1099511628211ull;
  }
  return h;
}

namespace {

// Best effort: a path that does not open is passed over and a failed sync is not reported.
void syncPath(const fs::path& path, int flags) {
  int fd = ::open(path.c_str(), flags);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

template <typename T>
void put(std::vector<std::uint8_t>& out, T v) {
  // Copies the value in the machine's own byte order, and Reader reads it back the same way. The
  // type of T decides how many bytes are written.
  const auto* p = reinterpret_cast<const std::uint8_t*>(&v);
  out.insert(out.end(), p, p + sizeof v);
}

struct Reader {
  // Only a reference, so the vector must outlive the Reader.
  const std::vector<std::uint8_t>& bytes;
  std::size_t pos = 0;
  template <typename T>
  T get() {
    if (pos + sizeof(T) > bytes.size()) throw std::runtime_error("feature file is truncated");
    T v;
    std::memcpy(&v, &bytes[pos], sizeof v);
    pos += sizeof v;
    return v;
  }
};

}  // namespace

void writeFileAtomically(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  fs::path tmp = path;
  // The temporary file sits beside its target, because rename replaces a file in one step only
  // within one file system. The form of this name is parsed by writerOfTemporaryFile; change both
  // together.
  tmp += ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(rng() % 1000000);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot write " + tmp.string());
  std::size_t done = 0;
  while (done < bytes.size()) {
    // write may take fewer bytes than asked for, so the loop carries on from where it stopped.
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) {
      ::close(fd);
      ::unlink(tmp.c_str());
      throw std::runtime_error("cannot write " + tmp.string());
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    ::unlink(tmp.c_str());
    throw std::runtime_error("cannot flush " + tmp.string());
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    throw std::runtime_error("cannot rename into " + path.string());
  }
  // The rename is an entry in the folder, so the folder is synced as well to make it last through
  // a crash.
  syncPath(path.parent_path(), O_RDONLY | O_DIRECTORY);
}

namespace {
// "<name>.tmp<pid>-<digits>", as writeFileAtomically names them: the writer's process id.
std::optional<pid_t> writerOfTemporaryFile(const std::string& name) {
  auto at = name.rfind(".tmp");
  if (at == std::string::npos || at == 0) return std::nullopt;
  std::string rest = name.substr(at + 4);
  auto dash = rest.find('-');
  // At most 9 digits are accepted, so the process id fits an int. From "a.tmp1234-567" the rest is
  // "1234-567", the dash is at 4 and the id is 1234.
  if (dash == std::string::npos || dash == 0 || dash + 1 == rest.size() || dash > 9) return std::nullopt;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (i != dash && (rest[i] < '0' || rest[i] > '9')) return std::nullopt;
  }
  return static_cast<pid_t>(std::stol(rest.substr(0, dash)));
}
}  // namespace

// Returns how many files were removed; a folder that cannot be opened gives 0. If a dead writer's
// id is in use by another process, its file stays for a later call.
int removeAbandonedTemporaryFiles(const fs::path& folder) {
  int removed = 0;
  std::error_code ec;
  for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    auto writer = writerOfTemporaryFile(it->path().filename().string());
    // Id 0 would make kill address the caller's own process group instead of one process.
    if (!writer || *writer <= 0) continue;
    // A process that is gone cannot finish its write; one that runs (or that we may not signal) may.
    if (::kill(*writer, 0) == 0 || errno != ESRCH) continue;
    // A separate error code, so that one failed removal does not end the walk over the folder.
    std::error_code gone;
    if (fs::remove(it->path(), gone)) ++removed;
  }
  return removed;
}

// An empty file gives an empty vector; nullopt means it could not be opened or read.
std::optional<std::vector<std::uint8_t>> readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

std::vector<std::uint8_t> frame(const char magic[4], const std::vector<std::uint8_t>& payload) {
  std::vector<std::uint8_t> out(magic, magic + 4);
  put<std::uint32_t>(out, 1);
  put<std::uint64_t>(out, payload.size());
  out.insert(out.end(), payload.begin(), payload.end());
  // The checksum covers the header and the payload. The frame adds 4 + 4 + 8 + 8 = 24 bytes, so a
  // payload of 100 makes a file of 124.
  put<std::uint64_t>(out, checksum(out.data(), out.size()));
  return out;
}

std::vector<std::uint8_t> unframe(const char magic[4], const std::vector<std::uint8_t>& file) {
  // The size test comes first because the subtractions of 24 and 8 below would wrap around on a
  // shorter file.
  if (file.size() < 24 || std::memcmp(file.data(), magic, 4) != 0) throw std::runtime_error("not a store file");
  Reader r{file, 4};
  if (r.get<std::uint32_t>() != 1) throw std::runtime_error("unknown store file version");
  auto size = r.get<std::uint64_t>();
  if (size != file.size() - 24) throw std::runtime_error("store file is truncated");
  std::uint64_t stored;
  std::memcpy(&stored, &file[file.size() - 8], 8);
  if (stored != checksum(file.data(), file.size() - 8)) throw std::runtime_error("store file checksum does not match");
  return {file.begin() + 16, file.end() - 8};
}

std::vector<std::uint8_t> encodeFeatureFile(const FeatureFile& f) {
  std::vector<std::uint8_t> out;
  put<std::int32_t>(out, f.features.width);
  put<std::int32_t>(out, f.features.height);
  put<std::uint32_t>(out, static_cast<std::uint32_t>(f.features.size()));
  // 0 marks a file without usable words; the word slots are still written, as zeros, so that
  // records keep one size.
  put<std::uint64_t>(out, f.words.size() == f.features.size() ? f.wordsOf : 0);
  for (std::size_t i = 0; i < f.features.size(); ++i) {
    const Keypoint& k = f.features.keypoints[i];
    // The type of each Keypoint field sets its width in the file, so changing one there changes
    // the format that decodeFeatureFile expects.
    put(out, k.x);
    put(out, k.y);
    put(out, k.size);
    put(out, k.angle);
    put(out, k.octave);
    put(out, k.response);
    const auto* d = reinterpret_cast<const std::uint8_t*>(f.features.descriptors[i].data());
    out.insert(out.end(), d, d + 32);
    put<std::uint32_t>(out, f.words.size() == f.features.size() ? f.words[i] : 0);
  }
  return frame("QRFT", out);
}

FeatureFile decodeFeatureFile(const std::vector<std::uint8_t>& bytes) {
  auto payload = unframe("QRFT", bytes);
  Reader r{payload};
  FeatureFile f;
  f.features.width = r.get<std::int32_t>();
  f.features.height = r.get<std::int32_t>();
  auto n = r.get<std::uint32_t>();
  f.wordsOf = r.get<std::uint64_t>();
  // Checked before the resizes, so a wrong count allocates nothing. The header takes 20 bytes and
  // each feature 60: 500 features need exactly 30,020.
  if (n > 100000 || payload.size() != 20 + static_cast<std::size_t>(n) * (24 + 32 + 4)) {
    throw std::runtime_error("feature file has a bad feature count");
  }
  f.features.keypoints.resize(n);
  f.features.descriptors.resize(n);
  f.words.resize(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    Keypoint& k = f.features.keypoints[i];
    k.x = r.get<float>();
    k.y = r.get<float>();
    k.size = r.get<float>();
    k.angle = r.get<float>();
    k.octave = r.get<std::int32_t>();
    k.response = r.get<float>();
    for (int w = 0; w < 4; ++w) f.features.descriptors[i][w] = r.get<std::uint64_t>();
    f.words[i] = r.get<std::uint32_t>();
  }
  // The zeros read in this case are fillers, not word 0, so they are dropped.
  if (f.wordsOf == 0) f.words.clear();
  return f;
}

}  // namespace reco
