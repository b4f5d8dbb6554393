/*
 * Turns camera frames into recognition queries and their answers into outcomes for the caller.
 * submit() leaves the newest frame for the client's thread, which shrinks it, drops it when
 * blurred or unchanged, and then either searches an embedded target folder or encodes and signs a
 * request. poll(), on the frame thread, collects the result, runs the HTTP side and returns what
 * happened. One query at a time is under way: inFlight holds the thread back until queryDone() or
 * cancel() clears it. Log lines from the thread are queued and written by poll().
 */
#include "platform/ar/cloud_client.h"

#include "platform/net/http.h"
#include "platform/net/reachability.h"
#include "platform/runtime/log.h"
#include "platform/runtime/settings.h"
#include "platform/runtime/trace.h"
#include "platform/runtime/trace_kinds.h"
#include "reco/picture.h"
#include "reco/recognizer.h"
#include "reco/signing.h"
#include "reco/target_store.h"
#include "reco/views.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

namespace platform::ar {

// A non-empty environment value wins when both halves are there. It splits at the first colon, so
// a secret may itself contain colons: "a:b:c" gives id "a" and secret "b:c".
ClientKey recognitionKey() {
  if (const char* env = std::getenv("QIRO_RECO_KEY"); env && *env) {
    std::string text = env;
    auto colon = text.find(':');
    if (colon != std::string::npos && colon > 0 && colon + 1 < text.size()) {
      return {text.substr(0, colon), text.substr(colon + 1)};
    }
    log::warning("QIRO_RECO_KEY is not KEYID:SECRET; the client key of the settings is used");
  }
  return {settings::text("recoKeyId", ""), settings::text("recoKeySecret", "")};
}

std::string recognitionService() {
  std::string service = settings::text("recognitionEndpoint", "");
  return service.empty() ? settings::text("apiEndpoint", "") : service;
}

namespace {

constexpr char kEmbedded[] = "embedded:";
constexpr int kThumbSide = 32;

double steadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Variance of the 4-neighbour Laplacian: low for blurred, blank and badly exposed pictures.
double sharpness(const reco::GrayPicture& p) {
  if (p.width < 3 || p.height < 3) return 0;
  double sum = 0, sumSq = 0;
  std::size_t n = 0;
  for (int y = 1; y + 1 < p.height; ++y) {
    const std::uint8_t* row = p.pixels.data() + static_cast<std::size_t>(y) * p.width;
    for (int x = 1; x + 1 < p.width; ++x) {
      // The border is left out because each pixel needs all four neighbours. On a flat area of 10s
      // the result is 0; a lone 110 among them gives 440 - 40 = 400.
      double l = 4.0 * row[x] - row[x - 1] - row[x + 1] - row[x - p.width] - row[x + p.width];
      sum += l;
      sumSq += l * l;
      ++n;
    }
  }
  double mean = sum / n;
  return sumSq / n - mean * mean;
}

double difference(const reco::GrayPicture& a, const reco::GrayPicture& b) {
  // Unlike sizes, or an empty first picture, count as a huge change. Otherwise the result is the
  // mean step per pixel, 0 to 255: {10, 20} against {13, 19} gives 2.
  if (a.width != b.width || a.height != b.height || a.pixels.empty()) return 1e9;
  double sum = 0;
  for (std::size_t i = 0; i < a.pixels.size(); ++i) sum += std::abs(int(a.pixels[i]) - int(b.pixels[i]));
  return sum / a.pixels.size();
}

// The path of a URL as the request line carries it: from the first '/' after the authority up to
// the query.
std::string urlPath(const std::string& url) {
  auto scheme = url.find("://");
  std::size_t start = scheme == std::string::npos ? 0 : scheme + 3;
  auto slash = url.find('/', start);
  if (slash == std::string::npos) return "/";
  auto end = url.find_first_of("?#", slash);
  return url.substr(slash, end == std::string::npos ? std::string::npos : end - slash);
}

struct Frame {
  std::int64_t index = -1;
  int width = 0, height = 0;
  std::shared_ptr<const std::vector<std::uint8_t>> gray;
};

// A query made ready on the client's thread.
struct Prepared {
  std::uint64_t epoch = 0;
  Frame frame;
  int sentWidth = 0, sentHeight = 0;
  double scale = 1;  // frame pixels per sent pixel
  std::string jpeg;  // to send
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<reco::QueryReply> reply;  // answered in process
  std::string problem;                    // could not be made (bad-frame) or searched
  double ms = 0;
};

}  // namespace

struct CloudClient::Impl {
  CloudClientOptions options;
  bool embedded = false;
  std::string queryUrl;
  std::string queryPath;

  // Shared with the client's thread.
  mutable std::mutex mutex;
  std::condition_variable wake;  // the thread: a frame, a finished query, stop
  std::condition_variable idle;  // deterministic polls: the thread has nothing in hand
  std::optional<Frame> pending;
  std::deque<Prepared> ready;
  std::vector<std::string> logLines;  // from the thread, written on the frame thread
  std::optional<CloudOutcome> initOutcome;
  bool working = false;
  bool inFlight = false;  // a query prepared or running: no other is made
  bool forceNext = true;  // the next sharp frame goes even when unchanged
  bool stopping = false;
  std::uint64_t epoch = 0;
  std::thread thread;

  // The thread's own.
  reco::GrayPicture lastThumb;
  std::unique_ptr<reco::Recognizer> recognizer;

  // The frame thread's own.
  bool initReported = false;
  // The time until which submit() drops frames after an error; negative means no pause.
  double pauseUntil = -1;
  struct Running {
    http::Request request;
    Prepared query;
    double startedAt = 0;
  };
  std::optional<Running> running;

  double now() const { return options.clock ? options.clock() : steadySeconds(); }

  void threadMain() {
    if (embedded) openFolder();
    std::unique_lock lock(mutex);
    for (;;) {
      // While a query is in flight a frame stays in pending, where submit() may replace it, so the
      // next query starts from the newest picture.
      wake.wait(lock, [this] { return stopping || (pending && !inFlight); });
      if (stopping) return;
      Frame frame = std::move(*pending);
      pending.reset();
      bool force = forceNext;
      std::uint64_t myEpoch = epoch;
      working = true;
      // Preparing is slow and must not block the frame thread. The recognizer's log callback also
      // locks this mutex, so a line logged during a search would deadlock if it were still held.
      lock.unlock();
      std::optional<Prepared> query = prepare(frame, force, myEpoch);
      lock.lock();
      working = false;
      // cancel() may have run meanwhile: a query taken at epoch 4 is dropped when epoch is now 5.
      // forceNext is cleared only once a query exists, so a blurred frame does not use it up.
      if (query && query->epoch == epoch) {
        forceNext = false;
        inFlight = true;
        ready.push_back(std::move(*query));
      }
      idle.notify_all();
    }
  }

  // Runs on the client's thread before its loop, without the mutex, because the log callback takes
  // it. Success or failure, it sets initOutcome, which a deterministic poll() waits for.
  void openFolder() {
    std::string dir = options.service.substr(sizeof(kEmbedded) - 1);
    CloudOutcome o;
    try {
      reco::RecognizerOptions ro;
      ro.log = [this](const std::string& line) {
        std::lock_guard lock(mutex);
        logLines.push_back("recognition: " + line);
      };
      if (dir.empty()) throw reco::StoreError("no folder named");
      recognizer = std::make_unique<reco::Recognizer>(dir, ro);
      o.kind = CloudOutcome::Kind::initialised;
    } catch (const std::exception& e) {
      o.kind = CloudOutcome::Kind::initError;
      o.error = RecognitionError::serviceUnavailable;
      std::lock_guard lock(mutex);
      logLines.push_back(std::string("recognition: the target folder cannot be opened: ") + e.what());
    }
    std::lock_guard lock(mutex);
    initOutcome = o;
    idle.notify_all();
  }

  // The query for a frame, or nothing when the frame is not worth one.
  std::optional<Prepared> prepare(const Frame& frame, bool force, std::uint64_t myEpoch) {
    if (!frame.gray || frame.width <= 0 || frame.height <= 0 ||
        frame.gray->size() < static_cast<std::size_t>(frame.width) * frame.height) {
      return std::nullopt;
    }
    auto start = std::chrono::steady_clock::now();
    reco::GrayPicture picture = reco::shrinkGray(frame.gray->data(), frame.width, frame.height, frame.width, options.maxSide);
    reco::GrayPicture thumb = reco::shrinkGray(picture.pixels.data(), picture.width, picture.height, picture.width, kThumbSide);
    // Sharpness is checked even for a forced frame; force only skips the comparison with the last
    // picture.
    if (sharpness(picture) < options.minSharpness) return std::nullopt;
    if (!force && difference(thumb, lastThumb) < options.minChange) return std::nullopt;
    // Kept only for frames that become queries, so slow changes add up against the last queried
    // picture instead of vanishing between neighbours.
    lastThumb = std::move(thumb);

    Prepared q;
    q.epoch = myEpoch;
    q.frame = frame;
    q.sentWidth = picture.width;
    q.sentHeight = picture.height;
    // A frame 1280 wide sent at 640 gives 2; answer() uses it to bring corners back to frame
    // pixels.
    q.scale = static_cast<double>(frame.width) / picture.width;
    if (embedded) {
      if (!recognizer) {
        q.problem = "the target folder is not open";
        return q;
      }
      try {
        q.reply = recognizer->queryGray(picture.pixels.data(), picture.width, picture.height, picture.width);
      } catch (const std::exception& e) {
        q.problem = e.what();
      }
    } else {
      std::vector<std::uint8_t> bytes = reco::encodeJpeg(picture, options.jpegQuality);
      if (bytes.empty()) {
        q.problem = "the frame could not be encoded";
        return q;
      }
      std::string date = reco::httpDate(std::time(nullptr));
      q.headers = {{"X-Qiro-Key", options.key.id},
                   {"X-Qiro-Date", date},
                   {"X-Qiro-Signature", reco::signRequest(options.key.secret, "POST", queryPath, date, bytes)}};
      q.jpeg.assign(bytes.begin(), bytes.end());
    }
    q.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return q;
  }

  // Has to follow each query that poll() took from ready, whatever its outcome; without it
  // inFlight stays set and the thread prepares nothing more until a cancel().
  void queryDone() {
    std::lock_guard lock(mutex);
    inFlight = false;
    wake.notify_all();
  }

  // Reports a failed query and starts the pause: with retrySec 5, an error at 100 s makes submit()
  // drop frames until 105 s. The next sharp frame is forced because the scene may not have changed
  // since the failed one. Locks the mutex, so the caller must not hold it.
  CloudOutcome error(const Prepared& q, RecognitionError kind, const std::string& why) {
    log::warning(std::string("recognition query failed (") + recognitionErrorName(kind) + "): " + why);
    trace::emit(trace::kind::recoError, recognitionErrorName(kind));
    pauseUntil = now() + options.retrySec;
    {
      std::lock_guard lock(mutex);
      forceNext = true;
    }
    CloudOutcome o;
    o.kind = CloudOutcome::Kind::updateError;
    o.error = kind;
    o.frameIndex = q.frame.index;
    return o;
  }

  CloudOutcome answer(const Prepared& q, const reco::QueryReply& reply, double ms) {
    CloudOutcome o;
    o.frameIndex = q.frame.index;
    o.ms = ms;
    o.frameWidth = q.frame.width;
    o.frameHeight = q.frame.height;
    o.frameGray = q.frame.gray;
    std::string msText = std::to_string(static_cast<long long>(std::lround(ms)));
    if (reply.results.empty()) {
      o.kind = CloudOutcome::Kind::none;
      trace::emit(trace::kind::recoNone, msText);
      return o;
    }
    const reco::Match& m = reply.results.front();
    CloudFound f;
    f.result = {m.name, m.id, m.metadata};
    f.score = m.score;
    // The half pixel accounts for coordinates that count from pixel centres: with scale 2, x = 10
    // becomes 10.5 * 2 - 0.5 = 20.5.
    for (int i = 0; i < 4; ++i) {
      // Sent pixel centres to frame pixel centres.
      f.corners[i] = {(m.corners[i].x + 0.5) * q.scale - 0.5, (m.corners[i].y + 0.5) * q.scale - 0.5};
    }
    f.targetWidth = m.width;
    f.targetHeight = m.height;
    f.widthMetres = m.widthM;
    o.kind = CloudOutcome::Kind::result;
    o.found = std::move(f);
    trace::emit(trace::kind::recoResult, trace::quote(m.name) + " " + trace::quote(m.id) + " " + msText);
    return o;
  }

  // The service's reply, checked field by field: a server that lies gets no say over the tracker.
  std::optional<reco::QueryReply> parseReply(const std::string& text, std::string& why) {
    auto doc = nlohmann::json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) {
      why = "the reply is not a JSON object";
      return std::nullopt;
    }
    auto results = doc.find("results");
    if (results == doc.end() || !results->is_array()) {
      why = "the reply has no list of results";
      return std::nullopt;
    }
    reco::QueryReply reply;
    for (const auto& r : *results) {
      // An entry that is no object is skipped, whereas an object without a valid name, id or
      // corners makes the whole reply unusable. Optional fields of the wrong type just keep their
      // defaults.
      if (!r.is_object()) continue;
      auto name = r.find("name");
      auto id = r.find("id");
      auto corners = r.find("corners");
      if (name == r.end() || !name->is_string() || id == r.end() || !id->is_string() || corners == r.end() ||
          !corners->is_array() || corners->size() != 4) {
        why = "a result lacks its name, id or four corners";
        return std::nullopt;
      }
      reco::Match m;
      m.name = name->get<std::string>();
      m.id = id->get<std::string>();
      if (auto md = r.find("metadata"); md != r.end() && md->is_string()) m.metadata = md->get<std::string>();
      if (auto s = r.find("score"); s != r.end() && s->is_number()) m.score = s->get<double>();
      for (int i = 0; i < 4; ++i) {
        const auto& c = (*corners)[i];
        if (!c.is_array() || c.size() != 2 || !c[0].is_number() || !c[1].is_number()) {
          why = "a corner is not two numbers";
          return std::nullopt;
        }
        m.corners[i] = {c[0].get<double>(), c[1].get<double>()};
        if (!std::isfinite(m.corners[i].x) || !std::isfinite(m.corners[i].y) || std::abs(m.corners[i].x) > 1e6 ||
            std::abs(m.corners[i].y) > 1e6) {
          why = "a corner lies outside any picture";
          return std::nullopt;
        }
      }
      if (auto size = r.find("size"); size != r.end() && size->is_array() && size->size() == 2 &&
                                      (*size)[0].is_number_integer() && (*size)[1].is_number_integer()) {
        long long w = (*size)[0].get<long long>(), h = (*size)[1].get<long long>();
        // The shift binds before the comparison, so each side may be 1 to 65536. The test precedes
        // the narrowing to int.
        if (w > 0 && h > 0 && w <= 1 << 16 && h <= 1 << 16) {
          m.width = static_cast<int>(w);
          m.height = static_cast<int>(h);
        }
      }
      if (auto wm = r.find("widthM"); wm != r.end() && wm->is_number()) {
        double v = wm->get<double>();
        if (std::isfinite(v) && v > 0) m.widthM = v;
      }
      reply.results.push_back(std::move(m));
    }
    return reply;
  }

  // Maps the finished request to an outcome, and the order of the checks matters. A time-out is
  // tested first, as it may leave status 0 too and would then pass for a missing network. A 200
  // whose transfer failed still counts as serviceUnavailable. Every branch but the last starts the
  // retry pause; a usable reply ends it.
  CloudOutcome finish(Running& r) {
    const http::Request& req = r.request;
    double ms = (steadySeconds() - r.startedAt) * 1000;
    long status = req.status();
    if (req.timedOut()) return error(r.query, RecognitionError::timeOut, req.error());
    if (status == 0) return error(r.query, RecognitionError::noNetwork, req.error());
    if (status == 401 || status == 403) return error(r.query, RecognitionError::refusedKey, "the service refused the client key (" + req.error() + ")");
    if (status == 400 || status == 413 || status == 415) return error(r.query, RecognitionError::badFrame, "the service refused the picture (" + req.error() + ")");
    if (status != 200 || req.failed()) return error(r.query, RecognitionError::serviceUnavailable, req.failed() ? req.error() : "HTTP " + std::to_string(status));
    std::string why;
    auto reply = parseReply(req.text(), why);
    if (!reply) return error(r.query, RecognitionError::serviceUnavailable, "unusable reply: " + why);
    pauseUntil = -1;
    return answer(r.query, *reply, ms);
  }

  // Sends a prepared query, or fails it at once when the device is offline. That outcome goes
  // through pendingOutcomes, which poll() empties after its loop.
  void start(Prepared q) {
    if (net::reachability() == net::Reachability::notReachable) {
      trace::emit(trace::kind::recoQuery, std::to_string(q.sentWidth) + "x" + std::to_string(q.sentHeight));
      pendingOutcomes.push_back(error(q, RecognitionError::noNetwork, "the device has no network"));
      queryDone();
      return;
    }
    http::Limits limits = http::limitsFor(http::Use::json);
    limits.totalSec = options.timeoutSec;
    // Keeps the partial limits inside the total: with timeoutSec 10, a connect limit of 0 or 30
    // becomes 10 and one of 5 stays.
    if (limits.connectSec <= 0 || limits.connectSec > options.timeoutSec) limits.connectSec = options.timeoutSec;
    if (limits.firstByteSec <= 0 || limits.firstByteSec > options.timeoutSec) limits.firstByteSec = options.timeoutSec;
    // Takes the JPEG and headers out of q; its frame and scale remain and are needed when the
    // answer arrives.
    http::Body body{std::move(q.jpeg), "image/jpeg", std::move(q.headers)};
    trace::emit(trace::kind::recoQuery, std::to_string(q.sentWidth) + "x" + std::to_string(q.sentHeight));
    Running r;
    r.startedAt = steadySeconds();
    r.request = http::post(queryUrl, std::move(body), limits);
    r.query = std::move(q);
    running = std::move(r);
  }

  std::vector<CloudOutcome> pendingOutcomes;
};

// Works out the mode, the query address and, for HTTP, the initial outcome before starting the
// thread. Until then nothing else can see Impl, so no lock is needed. The thread refers to the
// heap-held Impl, which the destructor keeps until the join.
CloudClient::CloudClient(CloudClientOptions options) : impl_(std::make_unique<Impl>()) {
  Impl& s = *impl_;
  s.options = std::move(options);
  const std::string& service = s.options.service;
  s.embedded = service.rfind(kEmbedded, 0) == 0;
  if (!s.embedded) {
    std::string base = service;
    while (!base.empty() && base.back() == '/') base.pop_back();
    s.queryUrl = base + "/api/reco/query";
    s.queryPath = urlPath(s.queryUrl);
    CloudOutcome o;
    bool url = service.rfind("http://", 0) == 0 || service.rfind("https://", 0) == 0;
    if (!url) {
      o.kind = CloudOutcome::Kind::initError;
      o.error = RecognitionError::serviceUnavailable;
      log::error("recognition: the service is not an http(s) address or embedded:DIR");
    } else if (s.options.key.empty()) {
      o.kind = CloudOutcome::Kind::initError;
      o.error = RecognitionError::refusedKey;
      log::error("recognition: no client key (settings recoKeyId and recoKeySecret, or QIRO_RECO_KEY=KEYID:SECRET)");
    } else {
      o.kind = CloudOutcome::Kind::initialised;
    }
    s.initOutcome = o;
  }
  s.thread = std::thread([&s] { s.threadMain(); });
}

// stopping is set under the mutex; otherwise the thread could test it, miss the notification and
// sleep on. The join waits for a frame being prepared.
CloudClient::~CloudClient() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->wake.notify_all();
  if (impl_->thread.joinable()) impl_->thread.join();
}

const CloudClientOptions& CloudClient::options() const { return impl_->options; }

// Offers a frame and returns without waiting for its query. It is dropped after a failed start or
// during the retry pause, and replaces any frame still waiting.
void CloudClient::submit(std::int64_t frameIndex, int width, int height, std::shared_ptr<const std::vector<std::uint8_t>> gray) {
  Impl& s = *impl_;
  if (s.initOutcome && s.initOutcome->kind == CloudOutcome::Kind::initError) return;
  if (s.pauseUntil >= 0 && s.now() < s.pauseUntil) return;
  std::lock_guard lock(s.mutex);
  s.pending = Frame{frameIndex, width, height, std::move(gray)};
  s.wake.notify_all();
}

// Forgets the work under way. The epoch step catches a query the thread is still preparing, which
// is not in ready yet and could not be cleared here. A retry pause stays in force.
void CloudClient::cancel() {
  Impl& s = *impl_;
  if (s.running) {
    s.running->request.dispose();
    s.running.reset();
  }
  std::lock_guard lock(s.mutex);
  s.pending.reset();
  s.ready.clear();
  s.inFlight = false;
  s.forceNext = true;
  ++s.epoch;
  s.wake.notify_all();
}

// Stays true until poll() has handled a prepared query, even when its answer is already there.
bool CloudClient::busy() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->inFlight || impl_->working || impl_->pending.has_value();
}

std::vector<CloudOutcome> CloudClient::poll() {
  Impl& s = *impl_;
  std::vector<CloudOutcome> out;
  std::deque<Prepared> taken;
  std::vector<std::string> lines;
  {
    std::unique_lock lock(s.mutex);
    if (s.options.deterministic) {
      // Waits until the thread has nothing left to do: it has reported its start, is not working,
      // and any pending frame is held back by inFlight. The limit is timeoutSec + 30, so 40 s for
      // 10.
      s.idle.wait_for(lock, std::chrono::duration<double>(s.options.timeoutSec + 30), [&s] {
        return s.initOutcome.has_value() && !s.working && (!s.pending || s.inFlight);
      });
    }
    lines.swap(s.logLines);
    if (!s.initReported && s.initOutcome) {
      s.initReported = true;
      out.push_back(*s.initOutcome);
    }
    taken.swap(s.ready);
  }
  for (const std::string& line : lines) log::warning(line);
  for (Prepared& q : taken) {
    if (!q.problem.empty()) {
      trace::emit(trace::kind::recoQuery, std::to_string(q.sentWidth) + "x" + std::to_string(q.sentHeight));
      out.push_back(s.error(q, RecognitionError::badFrame, q.problem));
      s.queryDone();
    } else if (q.reply) {
      trace::emit(trace::kind::recoQuery, std::to_string(q.sentWidth) + "x" + std::to_string(q.sentHeight));
      double ms = q.ms;
      out.push_back(s.answer(q, *q.reply, ms));
      s.queryDone();
    } else {
      s.start(std::move(q));
    }
  }
  for (CloudOutcome& o : s.pendingOutcomes) out.push_back(std::move(o));
  s.pendingOutcomes.clear();
  if (s.running) {
    if (s.options.deterministic && !s.running->request.isDone()) {
      http::Client::current().pollUntilDone(s.running->request, s.options.timeoutSec);
    }
    // pollUntilDone() gave up: the request is ended and reported as a time-out, so a deterministic
    // run gets an outcome in this poll.
    if (!s.running->request.isDone() && s.options.deterministic) {
      s.running->request.dispose();
      Impl::Running r = std::move(*s.running);
      s.running.reset();
      out.push_back(s.error(r.query, RecognitionError::timeOut, "no answer within " + std::to_string(static_cast<int>(s.options.timeoutSec)) + " s"));
      s.queryDone();
    } else if (s.running->request.isDone()) {
      // Taken out of running first; queryDone() comes last, when forceNext and the pause are
      // already set, because it lets the thread go on with the waiting frame.
      Impl::Running r = std::move(*s.running);
      s.running.reset();
      out.push_back(s.finish(r));
      s.queryDone();
    }
  }
  return out;
}

}  // namespace platform::ar
