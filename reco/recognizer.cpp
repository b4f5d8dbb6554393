/*
 * Answers picture queries against an immutable snapshot of the target folder while a watcher
 * thread polls for newer generations. A query takes a shared pointer to the current snapshot,
 * extracts features, searches, and joins each hit with its database record. A refresh builds the
 * next snapshot beside the old one and then swaps the pointer, so running queries finish on the
 * snapshot they started with. The destructor stops and joins the watcher before the shared state
 * goes away.
 */
#include "reco/recognizer.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "reco/features.h"
#include "reco/generation.h"
#include "reco/records.h"

namespace reco {

namespace fs = std::filesystem;

struct Recognizer::Impl {
  fs::path dir;
  RecognizerOptions options;
  detail::Database db;
  std::shared_ptr<const detail::Snapshot> snapshot;
  mutable std::mutex snapshotMutex;  // guards the pointer only; a snapshot never changes
  // Held for a whole refresh, so the watcher and an outside caller never load at the same time; it
  // also guards lastBrokenReported. Queries take only snapshotMutex and so do not wait for a load.
  std::mutex refreshMutex;
  std::uint64_t lastBrokenReported = 0;

  std::thread watcher;
  std::mutex stopMutex;
  std::condition_variable stopSignal;
  bool stopping = false;

  void log(const std::string& line) {
    if (options.log) options.log(line);
    else std::fprintf(stderr, "reco: %s\n", line.c_str());
  }

  // Hands out a counted reference: the snapshot lives as long as a caller holds it, even after a
  // swap.
  std::shared_ptr<const detail::Snapshot> current() const {
    std::lock_guard lock(snapshotMutex);
    return snapshot;
  }

  bool refresh() {
    std::lock_guard lock(refreshMutex);
    auto now = current();
    auto pointer = detail::readCurrent(dir);
    if (now && pointer && *pointer == now->generation) return false;
    // No CURRENT and still the empty starting snapshot: there is nothing to load.
    if (now && !pointer && now->generation == 0) return false;
    std::shared_ptr<const detail::Snapshot> next;
    try {
      // `now` is passed along for reuse and stays alive through the load. With CURRENT at a broken
      // 7 and 6 in use, the first poll logs and remembers 7; later polls try again silently until
      // CURRENT moves.
      next = detail::loadLastGood(dir, now.get(), [this, &pointer](const std::string& line) {
        // Once per broken generation, not on every poll.
        if (pointer && *pointer != lastBrokenReported) log(line);
      });
    } catch (const std::exception& e) {
      log(std::string("cannot read the target folder: ") + e.what());
      return false;
    }
    if (pointer) lastBrokenReported = *pointer;
    // Falling back to the generation already in use is no change, so the pointer stays and the
    // result is false.
    if (!next || (now && next->generation == now->generation)) return false;
    {
      // `now` still holds the old snapshot here, so its memory is not freed while queries wait on
      // this mutex.
      std::lock_guard swap(snapshotMutex);
      snapshot = next;
    }
    return true;
  }
};

Recognizer::Recognizer(std::string dir, RecognizerOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->dir = dir;
  impl_->options = std::move(options);
  std::error_code ec;
  // The error code is not looked at: if the folder cannot be used, Database::open throws.
  fs::create_directories(impl_->dir, ec);
  impl_->db = detail::Database::open(impl_->dir, false);
  // An empty snapshot first, so that current() is never null, whatever refresh finds.
  impl_->snapshot = std::make_shared<detail::Snapshot>();
  impl_->lastBrokenReported = 0;
  // Loaded before the watcher starts, so the first query already sees the targets.
  impl_->refresh();
  if (impl_->options.pollSeconds > 0) {
    impl_->watcher = std::thread([s = impl_.get()] {
      auto period = std::chrono::duration<double>(s->options.pollSeconds);
      std::unique_lock lock(s->stopMutex);
      // wait_for returns the predicate: false after a quiet period, which means poll again, true
      // once stopping is set. The lock is dropped during refresh so that the destructor can set
      // the flag meanwhile.
      while (!s->stopSignal.wait_for(lock, period, [s] { return s->stopping; })) {
        lock.unlock();
        s->refresh();
        lock.lock();
      }
    });
  }
}

Recognizer::~Recognizer() {
  {
    // Set under the mutex, otherwise the notification could fall between the watcher's check and
    // its sleep and the join would last a full period longer.
    std::lock_guard lock(impl_->stopMutex);
    impl_->stopping = true;
  }
  impl_->stopSignal.notify_all();
  if (impl_->watcher.joinable()) impl_->watcher.join();
}

QueryReply Recognizer::query(const std::vector<std::uint8_t>& pictureBytes) {
  auto start = std::chrono::steady_clock::now();
  GrayPicture picture = decodeGray(pictureBytes);
  double decodeMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  QueryReply reply = queryGray(picture.pixels.data(), picture.width, picture.height, picture.width);
  reply.cost.decodeMs = decodeMs;
  // Replaces the time queryGray measured, so that ms includes decoding.
  reply.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  return reply;
}

QueryReply Recognizer::queryGray(const std::uint8_t* gray, int width, int height, int stride) {
  auto start = std::chrono::steady_clock::now();
  QueryReply reply;
  // One snapshot for the whole query: the slots that search returns are only meaningful in the
  // index they came from.
  auto snap = impl_->current();
  Features features = extractQueryFeatures(gray, width, height, stride);
  reply.cost.extractMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  reply.cost.features = static_cast<int>(features.size());
  detail::QueryOptions options;
  options.mode = impl_->options.mode;
  options.search = impl_->options.search;
  detail::SearchCost cost;
  options.cost = &cost;
  for (const auto& found : detail::search(*snap, features, options)) {
    const auto& target = *snap->index.targets()[found.slot];
    // The record is read now, so metadata changes show at once and a removed target whose
    // generation is still loading is not named.
    auto record = impl_->db.target(target.id);
    if (!record) continue;
    Match m;
    m.name = record->name;
    m.id = record->id;
    m.metadata = record->metadata;
    m.inliers = found.verified.inliers;
    // Rises with the inliers towards 1 without reaching it: 10 give 0.5, 30 give 0.75, 90 give
    // 0.9.
    m.score = found.verified.inliers / (found.verified.inliers + 10.0);
    m.corners = found.verified.corners;
    m.width = record->width;
    m.height = record->height;
    m.widthM = record->widthM;
    reply.results.push_back(std::move(m));
  }
  reply.cost.indexMs = cost.indexMs;
  reply.cost.voteMs = cost.voteMs;
  reply.cost.verifyMs = cost.verifyMs;
  reply.cost.candidates = cost.candidates;
  reply.cost.verified = cost.verified;
  reply.cost.scanned = cost.scanned;
  reply.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  return reply;
}

bool Recognizer::refresh() { return impl_->refresh(); }

// This and the getters below each take the current snapshot anew, so two calls in a row may
// describe different generations.
std::size_t Recognizer::targetCount() const { return impl_->current()->index.targets().size(); }

std::uint64_t Recognizer::generation() const { return impl_->current()->generation; }

std::size_t Recognizer::memoryBytes() const { return impl_->current()->index.memoryBytes(); }

std::size_t Recognizer::featureCount() const { return impl_->current()->index.descriptorCount(); }

}  // namespace reco
