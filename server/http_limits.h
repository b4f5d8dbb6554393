// Limits on what one request may cost the server: sizes of the request head, bodies per route,
// time-outs, workers. Enforced by GuardedServer (http_guard.h); checkRequestHead() is the pure
// parser of a request head, callable from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace server {

// The body limit and read time-out of the requests whose path starts with pathPrefix (and whose
// method matches, "" for any). The longest matching prefix wins.
struct RouteLimit {
  std::string method = {};
  std::string pathPrefix = {};
  std::size_t maxBodyBytes = 64 * 1024;
  double readTimeoutSec = 10.0;
};

struct HttpLimits {
  std::size_t maxRequestLineBytes = 8 * 1024;
  std::size_t maxHeaderCount = 100;
  std::size_t maxHeaderBytes = 32 * 1024;  // request line and header lines together
  std::size_t maxBodyBytes = 64 * 1024;    // routes without a RouteLimit of their own
  double readTimeoutSec = 10.0;            // the whole request, head and body
  double writeStallSec = 10.0;             // a reply with no progress for this long is abandoned
  double keepAliveIdleSec = 2.0;           // waiting for the next request on a kept connection
  std::size_t keepAliveMaxRequests = 100;
  // Connections being read count against the pool until their read time-out; the default holds
  // a few hundred slow clients with workers to spare for real requests.
  std::size_t workers = 256;
  int listenBacklog = 1024;
  std::vector<RouteLimit> routes = {};

  // The limit of a request: its route's, else the defaults above.
  RouteLimit limitFor(std::string_view method, std::string_view path) const;
  // The largest body any route accepts.
  std::size_t largestBody() const;
};

// A request head checked against the limits.
struct RequestHead {
  enum class State { incomplete, complete, refused };
  State state = State::incomplete;
  int status = 0;           // refused: the status to answer with
  std::string reason = {};  // refused: why, for the log and the reply
  std::size_t headBytes = 0;  // complete: bytes up to and including the blank line
  std::string method = {};
  std::string target = {};
  std::string path = {};  // the target without its query
  std::optional<std::uint64_t> contentLength = {};
  bool expectContinue = false;
  bool closeRequested = false;
  std::size_t expectLineStart = 0, expectLineEnd = 0;  // the Expect line in the head, when present
};

// Parses the request head at the start of `buffered` (which may hold less than a whole head, or
// more: the body and pipelined requests follow it).
RequestHead checkRequestHead(std::string_view buffered, const HttpLimits& limits);

}  // namespace server
