/*
 * Keeps a target folder's pictures, feature files, database rows and numbered generation files in
 * step while targets are added and removed. addMany and remove take the mutex, then the folder
 * lock, read the current manifest, change it and publish it as a new generation. addMany does the
 * heavy work: it checks each picture, trains or reuses the vocabulary and refuses near-copies.
 * Metadata, query counts and client keys go straight to the database without a new generation.
 * rate scores a picture and touches no stored state.
 */
#include "reco/target_store.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>

#include "reco/feature_file.h"
#include "reco/features.h"
#include "reco/generation.h"
#include "reco/records.h"

namespace reco {

namespace fs = std::filesystem;

namespace {

// A verified match this strong between two pictures means one is a copy of (a part of) the
// other: a camera could not tell them apart, and queries would name either.
constexpr int kNearCopyPoints = 30;

// How a new picture is looked up among the targets for a near-copy: a copy has votes to spare,
// so weaker candidates would only slow adding.
detail::QueryOptions nearCopySearch() {
  detail::QueryOptions options;
  options.maxCandidates = 3;
  options.maxWeakCandidates = 0;
  return options;
}
// Publishing generation 20 leaves the numbers 12 to 20 in the folder: publish removes a file when
// its number plus 8 is below the new one.
constexpr std::size_t kKeepGenerations = 8;

std::string hex(const std::uint8_t* data, std::size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out += digits[data[i] >> 4];
    out += digits[data[i] & 15];
  }
  return out;
}

std::string randomHex(std::size_t bytes) {
  std::vector<std::uint8_t> b(bytes);
  // RAND_bytes returns 1 on success. Going on after a failure could hand out the buffer's initial
  // zeros as an id or secret.
  if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) throw StoreError("no random numbers for a new id");
  return hex(b.data(), b.size());
}

// The UTC day, so counting moves to a new day at midnight UTC, wherever the server stands.
std::string today() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

// The folder's write lock: one writer of generations at a time, across processes.
class FolderLock {
 public:
  explicit FolderLock(const fs::path& dir) {
    // O_CLOEXEC keeps the descriptor out of programs started with exec, which could otherwise hold
    // the lock after this process dies.
    fd_ = ::open((dir / "lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // flock waits until the holder lets go. The lock belongs to this one opening of the file, so
    // two FolderLock objects exclude each other inside one process as well, and a second one in
    // the same thread would wait forever.
    if (fd_ < 0 || ::flock(fd_, LOCK_EX) != 0) throw StoreError("cannot lock the target folder " + dir.string());
  }
  ~FolderLock() {
    if (fd_ >= 0) {
      ::flock(fd_, LOCK_UN);
      ::close(fd_);
    }
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  int fd_ = -1;
};

bool isRealNumber(const nlohmann::json& v) {
  if (v.is_number()) return true;
  if (!v.is_string()) return false;
  const std::string& s = v.get_ref<const std::string&>();
  char* end = nullptr;
  std::strtof(s.c_str(), &end);
  // strtof stops at the first character it cannot use: "1.5 " passes once the blanks are skipped,
  // "1.5x" does not, and text that starts with no number leaves end where it began.
  if (end == s.c_str()) return false;
  while (*end == ' ' || *end == '\t' || *end == '\n' || *end == '\r') ++end;
  return *end == '\0';
}

bool isInteger(const nlohmann::json& v) {
  if (v.is_number_integer()) return true;
  if (!v.is_string()) return false;
  const std::string& s = v.get_ref<const std::string&>();
  char* end = nullptr;
  long long x = std::strtoll(s.c_str(), &end, 10);
  if (end == s.c_str()) return false;
  while (*end == ' ' || *end == '\t' || *end == '\n' || *end == '\r') ++end;
  // On overflow strtoll returns the limit of long long, which the 32-bit range then refuses.
  return *end == '\0' && x >= INT32_MIN && x <= INT32_MAX;
}

std::string extensionOf(const std::string& url) {
  // Query and fragment are cut first, so "clips/Intro.MP4?v=2" gives ".mp4". A dot before the last
  // slash belongs to a folder: "v1.2/clip" has no extension.
  std::string path = url.substr(0, url.find_first_of("?#"));
  auto slash = path.find_last_of('/');
  auto dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string ext = path.substr(dot);
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

}  // namespace

// Ids become part of feature and image file names, so neither a slash nor a dot may pass. Explicit
// ranges keep the answer independent of the locale, unlike isalnum.
bool isValidTargetId(const std::string& id) {
  if (id.empty() || id.size() > 64) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

// Gives advice, not a refusal: addMany stores the target whatever is listed here. The early
// returns leave out checks that mean nothing without the part just found missing.
std::vector<std::string> metadataWarnings(const std::string& text) {
  using nlohmann::json;
  std::vector<std::string> out;
  json record = json::parse(text, nullptr, false);
  if (record.is_discarded() || !record.is_object()) {
    out.push_back("the metadata is not a JSON object: the app shows no content for this target");
    return out;
  }
  // Counts null as absent. Checks that call contains instead treat a null as a value that is there
  // and unusable.
  auto has = [&](const char* key) { return record.contains(key) && !record[key].is_null(); };
  if (!has("bundleAndroid")) {
    out.push_back("\"bundleAndroid\" is missing: the app stops at this record");
    return out;
  }
  // Absent keys other than the content URL have defaults (no link, pose 0, scale 1, play mode 0,
  // an opaque video); only a value that is there can be unusable.
  for (const char* key : {"weblink", "couponLink"}) {
    if (record.contains(key) && !record[key].is_string()) out.push_back(std::string("\"") + key + "\" must be text");
  }
  if (record.contains("tel") && record["tel"].is_null()) out.push_back("\"tel\" is null (it may be empty text)");
  std::string url = record["bundleAndroid"].is_string() ? record["bundleAndroid"].get<std::string>() : "";
  if (url.empty()) return out;
  for (const char* key : {"transx", "transy", "transz", "rotx", "roty", "rotz", "scale"}) {
    if (record.contains(key) && !isRealNumber(record[key]))
      out.push_back(std::string("\"") + key + "\" is not a number: content cannot be placed");
  }
  if (has("fileSize") && !isInteger(record["fileSize"])) out.push_back("\"fileSize\" is not a whole number");
  std::string ext = extensionOf(url);
  bool video = ext == ".mp4" || ext == ".mov" || ext == ".webm" || ext == ".m4v" || ext == ".mkv";
  if (video) {
    if (!record.contains("transparentVideo")) {
      // Absent: an opaque video.
    } else if (!isInteger(record["transparentVideo"])) {
      out.push_back("\"transparentVideo\" is not a whole number");
    } else if (record["transparentVideo"] == 1 || record["transparentVideo"] == "1") {
      // The number 1 and the text "1" both switch a flag on.
      bool green = has("isGreenScreen") && (record["isGreenScreen"] == 1 || record["isGreenScreen"] == "1");
      if (green && !has("chromaKeyColor")) out.push_back("\"chromaKeyColor\" is missing for a colour-keyed video");
    }
  }
  return out;
}

// The mutex lets one addMany or remove run at a time in this process and guards snapshot;
// FolderLock does the same between processes. The manifest is not cached, because another process
// may have published since the last call.
struct TargetStore::Impl {
  fs::path dir;
  detail::Database db;
  mutable std::mutex mutex;
  std::shared_ptr<const detail::Snapshot> snapshot;  // for near-copy checks, reloaded when stale

  // Call with the mutex held. The cached snapshot is reused while its generation is the current
  // one; otherwise loadLastGood gets the old one and its result takes over. If nothing loads, the
  // older snapshot stays in use, or an empty one is made, so the result is never null.
  std::shared_ptr<const detail::Snapshot> currentSnapshot() {
    auto current = detail::readCurrent(dir);
    if (snapshot && current && snapshot->generation == *current) return snapshot;
    auto next = detail::loadLastGood(dir, snapshot.get(), {});
    if (next) snapshot = next;
    if (!snapshot) snapshot = std::make_shared<detail::Snapshot>();
    return snapshot;
  }

  detail::Manifest currentManifest() {
    auto current = detail::readCurrent(dir);
    // Nothing published yet: start from an empty manifest.
    if (!current) return {};
    auto bytes = readFile(detail::generationPath(dir, *current));
    // Going on with an empty manifest here would publish a generation that has lost the earlier
    // targets, so the write stops instead.
    if (!bytes) throw StoreError("the current generation file is missing; repair the folder before writing");
    try {
      return detail::decodeManifest(*bytes);
    } catch (const std::exception& e) {
      throw StoreError(std::string("the current generation is damaged (") + e.what() + ")");
    }
  }

  // Looks at the files as well as the manifest: if 12 is current but an interrupted publish left
  // file 13, the answer is 14, and 13 is not reused for other content. Names that do not start
  // with a number make stoull throw and are skipped.
  std::uint64_t nextGeneration(const detail::Manifest& m) {
    std::uint64_t next = m.generation + 1;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir / "generations", ec)) {
      try {
        next = std::max<std::uint64_t>(next, std::stoull(entry.path().stem().string()) + 1);
      } catch (const std::exception&) {
      }
    }
    return next;
  }

  // The generation file must be written before writeCurrent names it, or the current number would
  // point at nothing. Old files are removed last; one that cannot be deleted is met again by the
  // next publish.
  void publish(detail::Manifest m) {
    m.generation = nextGeneration(m);
    writeFileAtomically(detail::generationPath(dir, m.generation), detail::encodeManifest(m));
    detail::writeCurrent(dir, m.generation);
    if (m.generation > kKeepGenerations) {
      std::error_code ec;
      for (const auto& entry : fs::directory_iterator(dir / "generations", ec)) {
        try {
          if (std::stoull(entry.path().stem().string()) + kKeepGenerations < m.generation) fs::remove(entry.path(), ec);
        } catch (const std::exception&) {
        }
      }
    }
  }
};

TargetStore::TargetStore() : impl_(std::make_unique<Impl>()) {}
TargetStore::~TargetStore() = default;

std::unique_ptr<TargetStore> TargetStore::open(const fs::path& dir) {
  std::error_code ec;
  for (const char* sub : {"", "generations", "features", "index", "images"}) {
    fs::create_directories(dir / sub, ec);
    if (ec) throw StoreError("cannot create the target folder " + (dir / sub).string() + ": " + ec.message());
    // Left by a writer killed mid-write; nothing reads them, they would only pile up.
    removeAbandonedTemporaryFiles(dir / sub);
  }
  std::unique_ptr<TargetStore> store(new TargetStore());
  store->impl_->dir = dir;
  store->impl_->db = detail::Database::open(dir, false);
  return store;
}

const fs::path& TargetStore::dir() const { return impl_->dir; }

AddOutcome TargetStore::add(const NewTarget& target) { return addMany({target}).front(); }

// Works in stages. Each target is first checked alone and against the stored ones; the survivors
// get a vocabulary and words and are checked against each other; then files, rows and manifest are
// written. A refused target gets an error in the outcome at its own position while the others go
// on, but a StoreError ends the whole call.
std::vector<AddOutcome> TargetStore::addMany(const std::vector<NewTarget>& targets, bool checkNearCopies) {
  std::lock_guard guard(impl_->mutex);
  Impl& s = *impl_;
  // Taken before the manifest is read and held to the end. If another writer could publish in
  // between, its targets would be missing from the manifest written here.
  FolderLock lock(s.dir);
  std::vector<AddOutcome> outcomes(targets.size());
  detail::Manifest manifest = s.currentManifest();
  // Ids in the manifest, joined by those accepted in this call, so an id repeated within one call
  // is refused too.
  std::set<std::string> ids;
  for (const auto& e : manifest.targets) ids.insert(e.id);
  std::shared_ptr<const detail::Snapshot> snap = checkNearCopies ? s.currentSnapshot() : nullptr;

  struct Pending {
    // Position in targets and outcomes. It differs from the place in pending once something was
    // refused: if target 0 fails, target 1 becomes pending[0] with at = 1.
    std::size_t at;
    TargetRecord record;
    FeatureFile features;
    std::string imageFile;
  };
  std::vector<Pending> pending;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    const NewTarget& t = targets[i];
    AddOutcome& out = outcomes[i];
    if (t.name.empty() || t.name.size() > 256) {
      out.error = "the name must be 1 to 256 characters";
      continue;
    }
    if (t.id && !isValidTargetId(*t.id)) {
      out.error = "the id must be 1 to 64 letters, digits, '_' or '-'";
      continue;
    }
    // Written as a negated range so that NaN, for which both comparisons are false, is refused as
    // well.
    if (t.widthM && !(*t.widthM > 0 && *t.widthM < 1000)) {
      out.error = "the printed width must be a positive number of metres";
      continue;
    }
    std::string id = t.id ? *t.id : randomHex(16);
    if (ids.count(id) || s.db.hasTarget(id)) {
      out.error = "a target with id " + id + " exists";
      continue;
    }
    GrayPicture picture;
    try {
      picture = decodeGray(t.image);
    } catch (const BadPicture& e) {
      out.error = std::string("bad picture: ") + e.what();
      continue;
    }
    // Set before the feature checks, so a picture refused below still reports its rating.
    out.rating = rate(picture);
    // The picture as it is decides whether it can be recognised and whether it copies a target;
    // the simulated views only widen the range of views it is found in.
    const TargetFeatureOptions featureOptions = defaultTargetFeatureOptions();
    Features features = extractPlainTargetFeatures(picture, featureOptions);
    if (features.size() < 20) {
      out.error = "the picture has too few features to be recognised (" + std::to_string(features.size()) + ")";
      continue;
    }
    if (snap) {
      auto found = detail::search(*snap, features, nearCopySearch());
      // The first result is taken as the best: 29 agreeing points let the picture in, 30 refuse
      // it.
      if (!found.empty() && found.front().verified.inliers >= kNearCopyPoints) {
        const auto& other = snap->index.targets()[found.front().slot]->id;
        out.similarTo = other;
        out.similarPoints = found.front().verified.inliers;
        out.error = "too similar to target " + other + " (" + std::to_string(out.similarPoints) + " matching points)";
        continue;
      }
    }
    addSimulatedViews(picture, features, featureOptions);
    if (t.metadata) out.metadataWarnings = metadataWarnings(*t.metadata);
    ids.insert(id);
    Pending p;
    p.at = i;
    p.record.id = id;
    p.record.name = t.name;
    p.record.metadata = t.metadata;
    p.record.widthM = t.widthM;
    p.record.width = picture.width;
    p.record.height = picture.height;
    p.record.rating = out.rating.stars;
    p.features.features = std::move(features);
    p.imageFile = id + (sniffFormat(t.image.data(), t.image.size()) == PictureFormat::png ? ".png" : ".jpg");
    // Provisional: the check within the call clears it on a refusal, and added is not set until
    // the generation is published.
    out.id = id;
    pending.push_back(std::move(p));
  }
  if (pending.empty()) return outcomes;

  // The vocabulary is trained again while the folder is small and grows (its words then fit the
  // pictures), and kept once it has seen a large sample.
  std::shared_ptr<const Vocabulary> vocabulary;
  std::uint64_t trainedOn = s.db.trainedOn();
  std::size_t total = 0;
  // The vocabulary and the descriptor total are needed even when the near-copy check is off.
  if (!snap) snap = s.currentSnapshot();
  for (const auto& t : snap->index.targets()) total += t->features.size();
  for (const auto& p : pending) total += p.features.features.size();
  vocabulary = snap->vocabulary;
  // A vocabulary trained on 10000 descriptors is trained again when the total reaches 40000. One
  // trained on 60000 is replaced at 240000, recorded as 200000 and kept from then on.
  if (!vocabulary || (total >= 4 * trainedOn && trainedOn < 200000)) {
    std::vector<Descriptor> sample;
    sample.reserve(total);
    for (const auto& t : snap->index.targets()) {
      sample.insert(sample.end(), t->features.descriptors.begin(), t->features.descriptors.end());
    }
    for (const auto& p : pending) {
      sample.insert(sample.end(), p.features.features.descriptors.begin(), p.features.features.descriptors.end());
    }
    auto trained = std::make_shared<Vocabulary>(Vocabulary::train(sample));
    auto bytes = frame("QRVC", trained->serialize());
    char name[40];
    std::snprintf(name, sizeof name, "vocab-%016llx.qrv", static_cast<unsigned long long>(trained->fingerprint()));
    writeFileAtomically(s.dir / "index" / name, bytes);
    manifest.vocabularyFile = name;
    manifest.vocabularyChecksum = checksum(bytes.data(), bytes.size());
    s.db.setTrainedOn(std::min<std::uint64_t>(total, 200000));
    vocabulary = trained;
  }

  for (auto& p : pending) {
    // Words depend on the vocabulary, so they are assigned after it is settled, and wordsOf
    // records which one they came from.
    p.features.words = vocabulary->assign(p.features.features.descriptors);
    p.features.wordsOf = vocabulary->fingerprint();
  }

  // The snapshot knows only what earlier calls stored: the targets of this call are checked
  // among themselves too, each against the ones of the call it comes after that went in. A bulk
  // load into an empty folder would otherwise let every near-copy in. An index that holds the
  // target looked up cannot be used (every match would vote for the target itself), and building
  // one index per target would cost the square of the call's size, so the targets that went in
  // are kept in indexes of 1, 2, 4... targets, two of one size merged into one (each target is
  // looked up in log2(n) small indexes, and indexed log2(n) times).
  if (checkNearCopies && pending.size() > 1) {
    struct Level {
      detail::Snapshot snap;
      // Must stay in the same order as targets, since the slot of a search result is looked up
      // here.
      std::vector<std::size_t> members;  // index into `pending`, by slot
      std::vector<std::shared_ptr<const IndexedTarget>> targets;
    };
    std::vector<Level> levels;
    // Refusals are marked and taken out after the loop. The levels hold positions in pending,
    // which erasing on the way would shift.
    std::vector<bool> refused(pending.size(), false);
    const detail::QueryOptions options = nearCopySearch();
    // The first target meets no levels and goes in, so pending cannot end up empty.
    for (std::size_t i = 0; i < pending.size(); ++i) {
      const Features& features = pending[i].features.features;
      int points = 0;
      std::size_t other = 0;
      for (const Level& level : levels) {
        auto found = detail::search(level.snap, features, options);
        if (!found.empty() && found.front().verified.inliers > points) {
          points = found.front().verified.inliers;
          other = level.members[found.front().slot];
        }
      }
      if (points >= kNearCopyPoints) {
        refused[i] = true;
        AddOutcome& out = outcomes[pending[i].at];
        out.id.clear();
        out.metadataWarnings.clear();
        out.similarTo = pending[other].record.id;
        out.similarPoints = points;
        out.error = "too similar to target " + *out.similarTo + " (" + std::to_string(points) + " matching points)";
        ids.erase(pending[i].record.id);
        continue;
      }
      auto t = std::make_shared<IndexedTarget>();
      t->id = pending[i].record.id;
      t->features = features;
      t->words = pending[i].features.words;
      t->wordsOf = pending[i].features.wordsOf;
      Level one;
      one.members = {i};
      one.targets = {std::move(t)};
      levels.push_back(std::move(one));
      // Works like a binary carry: three targets sit in levels of 2 and 1, and a fourth gives 2,
      // 1, 1, then 2, 2, then 4. Merging finishes before the index is built, so each target that
      // goes in costs one build.
      while (levels.size() >= 2 && levels[levels.size() - 2].members.size() <= levels.back().members.size()) {
        Level& into = levels[levels.size() - 2];
        Level& last = levels.back();
        into.members.insert(into.members.end(), last.members.begin(), last.members.end());
        into.targets.insert(into.targets.end(), last.targets.begin(), last.targets.end());
        levels.pop_back();
      }
      Level& built = levels.back();
      built.snap.vocabulary = vocabulary;
      built.snap.index.build(vocabulary, built.targets);
    }
    std::vector<Pending> kept;
    kept.reserve(pending.size());
    for (std::size_t i = 0; i < pending.size(); ++i) {
      if (!refused[i]) kept.push_back(std::move(pending[i]));
    }
    pending = std::move(kept);
  }

  // Files come first, then rows, then the manifest, so a published generation names files already
  // written. A failure in between leaves files or rows that the current generation does not list.
  for (auto& p : pending) {
    auto bytes = encodeFeatureFile(p.features);
    // The random suffix gives an id that is removed and added again a new file name, so an older
    // generation's entry does not point at the new content.
    std::string file = p.record.id + "-" + randomHex(4) + ".qrf";
    writeFileAtomically(s.dir / "features" / file, bytes);
    writeFileAtomically(s.dir / "images" / p.imageFile, targets[p.at].image);
    manifest.targets.push_back({p.record.id, file, checksum(bytes.data(), bytes.size())});
  }
  std::vector<TargetRecord> records;
  std::vector<std::string> imageFiles;
  for (const auto& p : pending) {
    records.push_back(p.record);
    imageFiles.push_back(p.imageFile);
  }
  s.db.insertTargets(records, imageFiles);
  s.publish(std::move(manifest));
  for (const auto& p : pending) outcomes[p.at].added = true;
  return outcomes;
}

bool TargetStore::remove(const std::string& id) {
  std::lock_guard guard(impl_->mutex);
  Impl& s = *impl_;
  FolderLock lock(s.dir);
  // Asked for before deleteTarget, because the name is looked up by an id that is about to go.
  auto imageFile = s.db.imageFileOf(id);
  detail::Manifest manifest = s.currentManifest();
  auto it = std::find_if(manifest.targets.begin(), manifest.targets.end(), [&](const auto& e) { return e.id == id; });
  // Either trace is enough to go on, so a target with a row but no manifest entry, or the reverse,
  // can still be removed.
  if (!imageFile && it == manifest.targets.end()) return false;
  std::string featureFile = it != manifest.targets.end() ? it->featureFile : "";
  if (it != manifest.targets.end()) manifest.targets.erase(it);
  s.db.deleteTarget(id);
  s.publish(std::move(manifest));
  // Files go last, once the current generation no longer names them. One that cannot be deleted
  // does not make the removal fail.
  std::error_code ec;
  if (!featureFile.empty()) fs::remove(s.dir / "features" / featureFile, ec);
  if (imageFile) fs::remove(s.dir / "images" / *imageFile, ec);
  return true;
}

bool TargetStore::setMetadata(const std::string& id, const std::optional<std::string>& metadata) {
  // Needs no new generation: a manifest entry holds the id, feature file and checksum, and none of
  // them change.
  return impl_->db.setMetadata(id, metadata);
}

std::vector<TargetRecord> TargetStore::list() const { return impl_->db.listTargets(); }

std::optional<TargetRecord> TargetStore::get(const std::string& id) const { return impl_->db.target(id); }

std::optional<std::vector<std::uint8_t>> TargetStore::image(const std::string& id) const {
  auto file = impl_->db.imageFileOf(id);
  if (!file) return std::nullopt;
  return readFile(impl_->dir / "images" / *file);
}

Rating TargetStore::rate(const std::vector<std::uint8_t>& image) { return rate(decodeGray(image)); }

// The stars come from the product of three scores, each capped at 1: number of features, spread
// over the picture and distinctness. One poor score pulls the result down however good the others
// are.
Rating TargetStore::rate(const GrayPicture& picture) {
  Rating r;
  Features f = extractFeatures(picture, kTargetFeatures);
  r.features = static_cast<int>(f.size());
  if (f.size() == 0) {
    r.hint = "no corners at all: the picture needs texture and contrast";
    return r;
  }
  bool cells[64] = {};
  for (const auto& k : f.keypoints) {
    // Cells of an 8 by 8 grid: x = 100 in a picture 640 wide gives 1.25, so column 1. The clamp
    // puts a point at x = 640, which would give 8, into column 7.
    int cx = std::clamp(static_cast<int>(k.x * 8 / std::max(1, picture.width)), 0, 7);
    int cy = std::clamp(static_cast<int>(k.y * 8 / std::max(1, picture.height)), 0, 7);
    cells[cy * 8 + cx] = true;
  }
  r.coverage = static_cast<double>(std::count(cells, cells + 64, true)) / 64.0;
  // A feature is distinct when its nearest other descriptor is more than 40 bits away; a repeated
  // detail has a close twin, and neither counts. A lone feature keeps 256 and counts. Each feature
  // is compared with all others, so the time grows with the square of their number.
  int distinct = 0;
  for (std::size_t i = 0; i < f.size(); ++i) {
    int nearest = 256;
    for (std::size_t j = 0; j < f.size(); ++j) {
      if (i != j) nearest = std::min(nearest, hamming(f.descriptors[i], f.descriptors[j]));
    }
    if (nearest > 40) ++distinct;
  }
  r.distinct = static_cast<double>(distinct) / f.size();
  // fs is a score here and hides the namespace alias. With 200 features, coverage of at least 0.6
  // and distinct at 0.56, the scores are 0.5, 1 and 0.8, and 5 * 0.4 gives two stars.
  double fs = std::min(1.0, r.features / 400.0);
  double cs = std::min(1.0, r.coverage / 0.6);
  double ds = std::min(1.0, r.distinct / 0.7);
  r.stars = std::clamp(static_cast<int>(std::floor(5.0 * fs * cs * ds + 0.5)), 0, 5);
  if (r.stars <= 3) {
    // min returns one of the three values unchanged, so == finds it exactly. On a tie the feature
    // count is named before the coverage, and both before repetition.
    double weakest = std::min({fs, cs, ds});
    if (weakest == fs) r.hint = "few corners: the picture needs more texture and contrast";
    else if (weakest == cs) r.hint = "the corners gather in a small part of the picture: plain areas are not recognised";
    else r.hint = "repeating patterns: parts of the picture look alike";
  }
  return r;
}

void TargetStore::countQuery(const std::optional<std::string>& resultTargetId) {
  impl_->db.count(today(), resultTargetId);
}

std::vector<DayCount> TargetStore::counts(const std::string& fromDay, const std::string& toDay) const {
  return impl_->db.counts(fromDay, toDay);
}

std::pair<std::string, std::string> TargetStore::createClientKey(const std::string& name) {
  // Gives an id of 17 characters and a secret of 64. importClientKey demands these lengths, so
  // change both together.
  std::string id = "k" + randomHex(8);
  std::string secret = randomHex(32);
  impl_->db.insertClientKey(id, name, secret);
  return {id, secret};
}

std::vector<ClientKey> TargetStore::listClientKeys() const { return impl_->db.listClientKeys(); }

bool TargetStore::removeClientKey(const std::string& id) { return impl_->db.deleteClientKey(id); }

std::optional<std::string> TargetStore::clientKeySecret(const std::string& id) const {
  return impl_->db.clientKeySecret(id);
}

bool TargetStore::importClientKey(const std::string& id, const std::string& name, const std::string& secret) {
  // The same shape createClientKey gives, so a copied key cannot smuggle in an odd id or a weak secret.
  auto isHex = [](const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
  };
  // The length is tested first, so id[0] exists. Upper-case digits are refused, as hex writes
  // lower case.
  if (id.size() != 17 || id[0] != 'k' || !isHex(id.substr(1)) || secret.size() != 64 || !isHex(secret)) return false;
  // Importing the same key again succeeds and changes nothing, not even the name. An id stored
  // with another secret is refused and keeps its secret.
  if (auto existing = impl_->db.clientKeySecret(id)) return *existing == secret;
  impl_->db.insertClientKey(id, name, secret);
  return true;
}

}  // namespace reco
