/*
 * Answers a signed picture query. handle tests size, key, date, signature, rate and picture format
 * in that order and returns a JSON error at the first failure; only then does the recognizer run
 * and the counters change. The rate limit comes after the signature, so a request that merely
 * names a key takes none of its tokens. Impl holds the options, store, recognizer and one token
 * bucket per key, with a mutex around the buckets.
 */
#include "server/reco_service.h"

#include <chrono>
#include <cmath>
#include <mutex>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "reco/picture.h"
#include "reco/recognizer.h"
#include "reco/signing.h"
#include "reco/target_store.h"

namespace server {

namespace {

RecoResponse error(int status, const std::string& text) {
  return {status, nlohmann::json{{"error", text}}.dump(), {}};
}

// Key ids in log lines: printable and short, so a crafted header cannot forge lines.
std::string printable(std::string_view text) {
  // Works on at most 40 bytes and replaces spaces too: "a b" followed by a line break becomes
  // "a?b?".
  std::string out;
  for (unsigned char c : text.substr(0, 40)) out += (c < 0x21 || c >= 0x7f) ? '?' : static_cast<char>(c);
  return out;
}

// tokens may be fractional, since the refill grows with elapsed time; updated is the now() value
// of the last refill, in seconds.
struct Bucket {
  double tokens = 0;
  double updated = 0;
};

}  // namespace

struct RecoService::Impl {
  RecoServiceOptions options;
  std::unique_ptr<reco::TargetStore> store;
  std::unique_ptr<reco::Recognizer> recognizer;
  std::mutex bucketsMutex;
  std::unordered_map<std::string, Bucket> buckets;

  // Seconds since the Unix epoch. An injected clock must use the same base, because handle
  // compares the result with the parsed request date.
  double now() const {
    if (options.clock) return options.clock();
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  }
  void log(std::string_view line) const {
    if (options.log) options.log(line);
    else std::fprintf(stderr, "qiro-server: %.*s\n", static_cast<int>(line.size()), line.data());
  }

  // Seconds until the key may ask again; 0 when this request may go ahead.
  double takeToken(const std::string& key) {
    // A token bucket: a new key starts with burst tokens, and later calls add the elapsed seconds
    // times the rate, capped at burst. The time is read under the lock so that threads update a
    // bucket in the order they read the clock.
    std::lock_guard lock(bucketsMutex);
    double t = now();
    auto [it, fresh] = buckets.try_emplace(key, Bucket{options.burst, t});
    Bucket& b = it->second;
    if (!fresh) b.tokens = std::min(options.burst, b.tokens + (t - b.updated) * options.ratePerSecond);
    b.updated = t;
    if (b.tokens >= 1) {
      b.tokens -= 1;
      return 0;
    }
    // With the defaults, 20 queries at one instant empty the bucket; the next finds 0 tokens and
    // gets (1 - 0) / 10 = 0.1 seconds. The refused call takes no token.
    return (1 - b.tokens) / options.ratePerSecond;
  }
};

RecoService::RecoService(RecoServiceOptions options) : impl_(std::make_unique<Impl>()) {
  // Moved first, because the lines below and log read impl_->options and the parameter is no
  // longer usable.
  impl_->options = std::move(options);
  impl_->store = reco::TargetStore::open(impl_->options.targetsDir);
  reco::RecognizerOptions ro;
  // Capturing this works because the service can be neither copied nor moved.
  ro.log = [this](const std::string& line) { impl_->log(line); };
  impl_->recognizer = std::make_unique<reco::Recognizer>(impl_->options.targetsDir, ro);
}

RecoService::~RecoService() = default;

RecoResponse RecoService::handle(const RecoRequest& request) {
  Impl& s = *impl_;
  const std::string& body = request.body;
  if (body.size() > kMaxQueryBytes) return error(413, "the picture is larger than 2 MB");

  std::string key = request.header("X-Qiro-Key");
  std::string date = request.header("X-Qiro-Date");
  std::string signature = request.header("X-Qiro-Signature");
  if (key.empty()) return error(401, "missing client key");
  auto secret = s.store->clientKeySecret(key);
  if (!secret) {
    s.log("reco query refused: unknown client key " + printable(key));
    return error(401, "unknown client key");
  }
  auto sent = reco::parseHttpDate(date);
  if (!sent) return error(401, "missing or malformed date");
  // Tolerates a client clock that is ahead as well as behind; a difference of exactly 900 seconds
  // still passes.
  if (std::abs(s.now() - static_cast<double>(*sent)) > kDateSkewSeconds) {
    return error(401, "the date is more than 15 minutes off the server's clock");
  }
  std::vector<std::uint8_t> bytes(body.begin(), body.end());
  // The signature covers the date header as the text that was sent, not the parsed time, so a
  // client must sign the very string it sends.
  std::string expected = reco::signRequest(*secret, request.method, request.path, date, bytes);
  if (signature.empty() || !reco::sameText(signature, expected)) {
    s.log("reco query refused: wrong signature for client key " + printable(key));
    return error(401, "wrong signature");
  }

  // Rounded up to whole seconds, so a wait of 0.1 is sent as 1 and never as 0. From here on the
  // token is spent, even if the picture is then refused.
  if (double wait = s.takeToken(key); wait > 0) {
    RecoResponse r = error(429, "too many queries for this client key");
    r.headers.emplace_back("Retry-After", std::to_string(static_cast<int>(std::ceil(wait))));
    return r;
  }

  // Goes by the leading bytes of the body; no content type header is consulted.
  if (reco::sniffFormat(bytes.data(), bytes.size()) == reco::PictureFormat::other) {
    return error(415, "the body must be a JPEG or PNG picture");
  }
  reco::QueryReply reply;
  try {
    reply = s.recognizer->query(bytes);
  } catch (const reco::BadPicture& e) {
    return error(400, e.what());
  }
  std::optional<std::string> named;
  // Only the first result is credited; a query without results is counted with no target.
  if (!reply.results.empty()) named = reply.results.front().id;
  try {
    // Counting is secondary: if it fails, the failure is logged and the client still gets its
    // reply.
    s.store->countQuery(named);
  } catch (const std::exception& e) {
    s.log(std::string("reco counters not updated: ") + e.what());
  }
  return {200, reco::replyJson(reply), {}};
}

}  // namespace server
