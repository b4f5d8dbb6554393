// The cloud recognition client: camera frames searched by the recognition service over HTTP, or
// by a target folder in process, one query at a time.
//
//   platform::ar::CloudClient client({.service = "http://127.0.0.1:8080/vopa/qiro",
//                                     .key = platform::ar::recognitionKey()});
//   client.submit(frame.index, frame.width, frame.height, frame.gray);   // frame thread, never blocks
//   for (const CloudOutcome& o : client.poll()) ...                      // frame thread, every frame
//
// Service. "http(s)://HOST/BASE": queries go to BASE + "/api/reco/query" as a JPEG, signed with the
// client key (headers X-Qiro-Key, X-Qiro-Date, X-Qiro-Signature); "embedded:DIR": the target folder
// DIR is searched in process, without a key.
//
// Frames. submit() keeps the newest frame; the client's thread looks at it when no query is in
// flight. A frame goes out only when it is sharp (a blurred or blank picture is skipped) and when
// it differs from the last frame that went out (a still camera asks once). It is made smaller on
// that thread (at most maxSide pixels a side) and encoded there, so the frame thread only starts
// the transfer. After a failed query the client pauses retrySec (on the options' clock), then
// sends the next sharp frame even if it has not changed.
//
// Outcomes, in order: initialised (or initError) once, then per query a result (the best target,
// with its corners in the searched frame), none, or an update error of a named kind:
//   no-network           the device has no network, or the service's host cannot be reached
//   service-unavailable  the service answered 5xx or 429, or a reply that is not a reply
//   refused-key          no client key configured, or the service refused it (401, 403)
//   timeout              no complete answer within timeoutSec
//   bad-frame            the picture could not be encoded or the service refused it (400, 413, 415)
// Trace: "reco-query WxH" (the picture sent), "reco-result "NAME" "ID" MS", "reco-none MS",
// "reco-error KIND"; MS is the query's round trip in milliseconds. The key's secret, the
// signature and the picture never reach the log or the trace.
//
// With `deterministic` (headless runs and tests) poll() waits for the client's thread and for the
// reply of a query it sends (at most timeoutSec of real time), so a run gives the same events at
// the same frames every time.
#pragma once

#include "platform/ar/types.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::ar {

struct ClientKey {
  std::string id;
  std::string secret;
  bool empty() const { return id.empty() || secret.empty(); }
};

// The client key from the environment variable QIRO_RECO_KEY ("KEYID:SECRET"), else from the
// settings "recoKeyId" and "recoKeySecret"; empty when neither has one. A malformed variable is
// said in the log (without its value) and the settings are used.
ClientKey recognitionKey();
// The service from the setting "recognitionEndpoint", else the content server's "apiEndpoint".
std::string recognitionService();

struct CloudClientOptions {
  std::string service = {};  // base URL, or "embedded:DIR"
  ClientKey key = {};
  bool deterministic = false;
  double timeoutSec = 10;      // the whole query, real time
  double retrySec = 2;         // the pause after a failed query, on `clock`
  int maxSide = 640;           // of the picture sent
  int jpegQuality = 80;
  double minSharpness = 10;    // variance of the picture's Laplacian (grey levels squared)
  double minChange = 5;        // mean grey-level difference of a 32-pixel thumbnail
  std::function<double()> clock = {};  // seconds; unset: a monotonic real-time clock
};

// The target a query named, where it is in the frame that was searched.
struct CloudFound {
  CloudSearchResult result;
  double score = 0;
  // The target picture's (0,0),(W,0),(W,H),(0,H) in the searched frame's pixels (origin at the
  // centre of the top-left pixel, y down), W x H being targetWidth x targetHeight.
  std::array<std::array<double, 2>, 4> corners{};
  int targetWidth = 0;
  int targetHeight = 0;
  std::optional<double> widthMetres;
};

struct CloudOutcome {
  enum class Kind { initialised, initError, result, none, updateError } kind = Kind::none;
  RecognitionError error = RecognitionError::noNetwork;  // of the two errors
  std::int64_t frameIndex = -1;              // the frame that was searched
  double ms = 0;
  std::optional<CloudFound> found;           // of a result
  // The searched frame (grey levels), for whoever needs the target's picture from it.
  int frameWidth = 0, frameHeight = 0;
  std::shared_ptr<const std::vector<std::uint8_t>> frameGray;
};

class CloudClient {
 public:
  explicit CloudClient(CloudClientOptions options);
  ~CloudClient();
  CloudClient(const CloudClient&) = delete;
  CloudClient& operator=(const CloudClient&) = delete;

  // A camera frame (8-bit luma, width * height bytes). Never blocks; the newest frame wins.
  void submit(std::int64_t frameIndex, int width, int height, std::shared_ptr<const std::vector<std::uint8_t>> gray);
  // Starts the prepared query, finishes the one in flight; what happened since the last call.
  std::vector<CloudOutcome> poll();
  // Searching stopped: the frame waiting is dropped, the query in flight abandoned (its answer is
  // not reported), and the next frame is sent even if it has not changed.
  void cancel();
  // A query is prepared or in flight.
  bool busy() const;
  const CloudClientOptions& options() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::ar
