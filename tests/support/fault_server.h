// A loopback HTTP server for tests that answers each path the way the test sets it up: a status
// and body, a delay, a slow stream, a body cut short; it records every request it receives.
//
//   testsupport::FaultServer server;                      // listening on 127.0.0.1, a free port
//   server.route("/api/version", {.status = 200, .body = R"({"message":{}})",
//                                 .contentType = "application/json"});
//   client.get(server.url("/api/version"));
//   EXPECT_EQ(server.requests().at(0).method, "GET");
//
// The server runs on its own threads and stops (joining them) in its destructor; waits inside
// routes are cut short then. Paths without a route answer 404 "no route". Constructing a server
// makes the process ignore SIGPIPE, so that a client hanging up cannot end the test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testsupport {

struct Route {
  int status = 200;
  std::string body{};
  std::string contentType = "text/plain";
  std::vector<std::pair<std::string, std::string>> headers{};  // extra reply headers ("Location", ...)
  double delaySeconds = 0.0;  // before the reply starts
  // Send the body in pieces of this many bytes, waiting chunkDelaySeconds before each.
  std::size_t chunkBytes = 0;
  double chunkDelaySeconds = 0.0;
  // Send the body in chunked transfer coding, without a Content-Length.
  bool chunked = false;
  // Announce the whole body (in Content-Length, or by promising a last chunk) but send only this
  // many bytes, then close.
  std::optional<std::size_t> truncateAfter{};
  // Hostile answers: the body repeated without end (chunked), or repeated up to this announced
  // Content-Length (which may be far larger than anything a client should take).
  bool endless = false;
  std::optional<std::uint64_t> announcedLength{};
};

struct RecordedRequest {
  std::string method;
  std::string path;    // without the query
  std::string target;  // as sent: path and query
  std::string body{};
  std::vector<std::pair<std::string, std::string>> headers;  // as received, in order

  // The first value of a header (the name compared without case), or nothing.
  std::optional<std::string> header(std::string_view name) const;
};

class FaultServer {
 public:
  // https: TLS with a self-signed certificate for 127.0.0.1 made at start, which no client
  // trusts; for tests that a client refuses it.
  enum class Transport { http, https };

  explicit FaultServer(Transport transport = Transport::http);
  ~FaultServer();
  FaultServer(const FaultServer&) = delete;
  FaultServer& operator=(const FaultServer&) = delete;

  int port() const;
  std::string url(std::string_view path) const;  // "http://127.0.0.1:PORT" + path (or https)

  // Sets or replaces the answer for a path (any method).
  void route(std::string path, Route route);

  std::vector<RecordedRequest> requests() const;
  // Replies that stopped early because the client went away (not the truncations asked for).
  int clientHangUps() const;
  // Block until the condition holds or maxSeconds of real time passed; true when it holds.
  bool waitForRequests(std::size_t count, double maxSeconds) const;
  bool waitForClientHangUps(int count, double maxSeconds) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// A loopback port on which nothing listens, held for the object's life: connecting to url()
// is refused.
class RefusedPort {
 public:
  RefusedPort();
  ~RefusedPort();
  RefusedPort(const RefusedPort&) = delete;
  RefusedPort& operator=(const RefusedPort&) = delete;

  int port() const { return port_; }
  std::string url(std::string_view path) const;

 private:
  int socket_ = -1;
  int port_ = 0;
};

}  // namespace testsupport
