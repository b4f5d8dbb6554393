/*
 * Keeps a studio's uploaded files in one folder per kind below the content root. A given name is
 * first reduced to a plain file name, its ending picks the kind, the bytes are tested against that
 * kind, and storing writes a temporary file that then gets its final name by a hard link. The
 * relative path this returns, such as "studio/images/poster.png", is the form that deleting and
 * restoring take. Deleting only moves a file into a trash tree with the same layout. The file
 * system holds all the state, so temporary files left by a killed process are cleared separately.
 */
#include "server/studio/uploads.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <ctime>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "platform/bundles/bundle_loader.h"
#include "platform/images/codec.h"
#include "server/studio/security.h"

namespace server::studio {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t kMaxNameLength = 100;
// Mirrors the upload paths below the content root: "studio/images/a.png" is kept as
// ".trash/studio/images/a.png", so the same relative path finds it again.
const char* kTrash = ".trash";

std::string lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// UTC text of fixed width, which listUploads compares as plain strings to order by time. A failed
// stat counts as time 0 and gives "1970-01-01 00:00:00".
std::string modifiedText(const fs::path& path) {
  struct stat info {};
  std::time_t t = ::stat(path.c_str(), &info) == 0 ? info.st_mtime : 0;
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

// "studio/images/poster.png" -> kind and name, when it names an upload and nothing else.
std::optional<std::pair<ContentKind, std::string>> splitUpload(const std::string& relative) {
  for (ContentKind kind : {ContentKind::bundle, ContentKind::video, ContentKind::image}) {
    std::string prefix = kindFolder(kind) + "/";
    if (relative.rfind(prefix, 0) != 0) continue;
    std::string name = relative.substr(prefix.size());
    // The name must equal its own safeFileName result, which refuses subfolders and "..":
    // "a/../b.png" comes back as "b.png", differs, and is rejected. The ending must also fit the
    // folder, so a .glb under studio/images is no upload.
    auto safe = safeFileName(name);
    if (!safe || *safe != name || kindOfName(name) != kind) return std::nullopt;
    return std::make_pair(kind, name);
  }
  return std::nullopt;
}

}  // namespace

const char* kindName(ContentKind kind) {
  switch (kind) {
    case ContentKind::bundle: return "bundle";
    case ContentKind::video: return "video";
    case ContentKind::image: return "image";
  }
  return "image";
}

// Relative to the content root, without a trailing slash. These strings are part of every stored
// path, so a changed one no longer matches files stored before.
std::string kindFolder(ContentKind kind) {
  switch (kind) {
    case ContentKind::bundle: return "studio/bundles";
    case ContentKind::video: return "studio/videos";
    case ContentKind::image: return "studio/images";
  }
  return "studio/images";
}

// Turns a browser's file name into ASCII letters, digits, dots, underscores and dashes, or none
// when nothing usable is left. "C:\pics\My Poster (1).JPEG" loses its folders, becomes
// "My-Poster-1-.JPEG", and ends as "My-Poster-1.jpg".
std::optional<std::string> safeFileName(std::string_view given) {
  for (unsigned char c : given) {
    if (c < 0x20 || c == 0x7f) return std::nullopt;
  }
  if (auto cut = given.find_last_of("/\\"); cut != std::string_view::npos) given.remove_prefix(cut + 1);
  while (!given.empty() && (given.back() == '.' || given.back() == '-')) given.remove_suffix(1);
  std::string name;
  for (unsigned char c : given) {
    bool plain = std::isalnum(c) || c == '.' || c == '_' || c == '-';
    char out = plain && c < 0x80 ? static_cast<char>(c) : '-';
    // A run of replaced characters gives one dash, so the two bytes of a UTF-8 umlaut do not
    // become two.
    if (out == '-' && !name.empty() && name.back() == '-') continue;
    name += out;
  }
  // A leading dot would hide the file from listUploads, which skips such names as temporary.
  // ".png" becomes "png", which has no ending and so no kind.
  std::size_t start = name.find_first_not_of(".-");
  if (start == std::string::npos) return std::nullopt;
  name.erase(0, start);
  std::string stem = name, ext;
  if (auto dot = name.rfind('.'); dot != std::string::npos && dot > 0) {
    stem = name.substr(0, dot);
    ext = lower(name.substr(dot));
    if (ext == ".jpeg") ext = ".jpg";
  }
  while (!stem.empty() && (stem.back() == '.' || stem.back() == '-')) stem.pop_back();
  if (stem.empty()) return std::nullopt;
  // The cut falls on the stem so that the ending, which decides the kind, survives: with ".png"
  // the stem keeps 96 characters. The inner limit leaves the stem at least one.
  if (stem.size() + ext.size() > kMaxNameLength) stem.resize(kMaxNameLength - std::min(ext.size(), kMaxNameLength - 1));
  return stem + ext;
}

// ".jpeg" is absent because safeFileName has already rewritten it to ".jpg".
std::optional<ContentKind> kindOfName(std::string_view safeName) {
  auto dot = safeName.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::string ext = lower(safeName.substr(dot));
  if (ext == ".glb") return ContentKind::bundle;
  if (ext == ".mp4" || ext == ".3g2") return ContentKind::video;
  if (ext == ".png" || ext == ".jpg") return ContentKind::image;
  return std::nullopt;
}

// Returns an empty string when the bytes pass, otherwise the reason as text. An empty name skips
// the comparison of picture format and ending.
std::string checkContent(ContentKind kind, std::span<const std::uint8_t> bytes, std::string_view name) {
  if (bytes.empty()) return "the file is empty";
  switch (kind) {
    case ContentKind::bundle: {
      auto result = platform::bundles::loadQuiet(bytes);
      return result ? std::string() : result.error;
    }
    case ContentKind::image: {
      auto sniffed = platform::images::sniff(bytes);
      bool png = name.size() >= 4 && lower(name.substr(name.size() - 4)) == ".png";
      if (!name.empty() && sniffed == platform::images::FileKind::png && !png) return "the file is a PNG picture named .jpg";
      if (!name.empty() && sniffed == platform::images::FileKind::jpeg && png) return "the file is a JPEG picture named .png";
      auto result = platform::images::decode(bytes);
      return result ? std::string() : "not a picture the app can show: " + result.error;
    }
    case ContentKind::video: {
      // MP4 and 3GPP files open with a box of type "ftyp" (size first, then the type).
      bool ftyp = bytes.size() >= 12 && bytes[4] == 'f' && bytes[5] == 't' && bytes[6] == 'y' && bytes[7] == 'p';
      return ftyp ? std::string() : "not an MP4 or 3GPP video (the file does not start with an \"ftyp\" box)";
    }
  }
  return "unknown kind";
}

std::string storeUpload(const fs::path& contentRoot, ContentKind kind, const std::string& safeName,
                        std::span<const std::uint8_t> bytes) {
  fs::path folder = contentRoot / kindFolder(kind);
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) throw std::runtime_error("cannot create the folder " + kindFolder(kind) + ": " + ec.message());

  // The writer's process id in the name: a start can tell a killed writer's file from a running one's.
  fs::path temp = folder / (".upload-" + std::to_string(::getpid()) + "-" + randomToken(8));
  {
    // Written in the target folder because a hard link cannot cross file systems. The flush brings
    // buffered write errors out before the test, and the block closes the file before it is
    // linked.
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.flush();
    if (!out) {
      fs::remove(temp, ec);
      throw std::runtime_error("cannot write the upload into " + kindFolder(kind));
    }
  }
  std::string stem = safeName, ext;
  if (auto dot = safeName.rfind('.'); dot != std::string::npos) {
    stem = safeName.substr(0, dot);
    ext = safeName.substr(dot);
  }
  // A taken name gets a number: "poster.png", then "poster-2.png", "poster-3.png". Any error other
  // than an existing name ends the search, since another number would not help.
  for (int n = 1; n < 10000; ++n) {
    std::string name = n == 1 ? safeName : stem + "-" + std::to_string(n) + ext;
    fs::path target = folder / name;
    // A hard link fails when the name exists, so two uploads at once never replace each other.
    fs::create_hard_link(temp, target, ec);
    if (!ec) {
      // Removes only the temporary name; the data stays under the linked one.
      fs::remove(temp, ec);
      return kindFolder(kind) + "/" + name;
    }
    if (ec != std::errc::file_exists) break;
  }
  fs::remove(temp, ec);
  throw std::runtime_error("cannot store the upload in " + kindFolder(kind));
}

int removeUnfinishedUploads(const fs::path& contentRoot) {
  int removed = 0;
  for (ContentKind kind : {ContentKind::bundle, ContentKind::video, ContentKind::image}) {
    std::error_code ec;
    fs::directory_iterator it(contentRoot / kindFolder(kind), ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      std::string name = it->path().filename().string();
      if (!name.starts_with(".upload-")) continue;
      std::string rest = name.substr(8);
      auto dash = rest.find('-');
      // Expects digits, then a dash. At most nine digits keep the number within a 32-bit pid_t.
      if (dash == std::string::npos || dash == 0 || dash > 9 ||
          rest.find_first_not_of("0123456789") != dash) continue;
      pid_t writer = static_cast<pid_t>(std::stol(rest.substr(0, dash)));
      // Signal 0 only asks whether the process exists. ESRCH alone proves it gone; EPERM means it
      // runs under another user, so its file stays. Zero and negative ids would address process
      // groups.
      if (writer <= 0 || ::kill(writer, 0) == 0 || errno != ESRCH) continue;
      std::error_code gone;
      if (fs::remove(it->path(), gone)) ++removed;
    }
  }
  return removed;
}

std::vector<StoredFile> listUploads(const fs::path& contentRoot) {
  std::vector<StoredFile> out;
  for (ContentKind kind : {ContentKind::bundle, ContentKind::video, ContentKind::image}) {
    std::error_code ec;
    // A folder that does not exist yet sets ec, and the kind simply adds nothing.
    fs::directory_iterator it(contentRoot / kindFolder(kind), ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      std::string name = it->path().filename().string();
      if (!it->is_regular_file(ec) || name.empty() || name.front() == '.') continue;
      if (kindOfName(name) != kind) continue;
      StoredFile f;
      f.name = name;
      f.path = kindFolder(kind) + "/" + name;
      f.kind = kind;
      f.size = it->file_size(ec);
      f.modified = modifiedText(it->path());
      out.push_back(std::move(f));
    }
  }
  // Newest first; files of the same second are ordered by path to keep the list stable.
  std::sort(out.begin(), out.end(), [](const StoredFile& a, const StoredFile& b) {
    return a.modified != b.modified ? a.modified > b.modified : a.path < b.path;
  });
  return out;
}

bool trashUpload(const fs::path& contentRoot, const std::string& relative) {
  auto parts = splitUpload(relative);
  if (!parts) return false;
  fs::path from = contentRoot / relative;
  fs::path trash = contentRoot / kTrash / kindFolder(parts->first);
  std::error_code ec;
  // symlink_status does not follow links, so a symbolic link is refused even when it points to a
  // regular file.
  if (!fs::is_regular_file(fs::symlink_status(from, ec))) return false;
  fs::create_directories(trash, ec);
  // Its ec overwrites that of create_directories; if the folder could not be made, the rename
  // fails too and the result is false.
  fs::rename(from, trash / parts->second, ec);
  return !ec;
}

bool restoreUpload(const fs::path& contentRoot, const std::string& relative) {
  auto parts = splitUpload(relative);
  if (!parts) return false;
  fs::path from = contentRoot / kTrash / relative;
  fs::path to = contentRoot / relative;
  std::error_code ec;
  // The target must be free, because rename would silently replace a newer upload of the same
  // name.
  if (!fs::is_regular_file(fs::symlink_status(from, ec)) || fs::exists(to, ec)) return false;
  fs::rename(from, to, ec);
  return !ec;
}

}  // namespace server::studio
