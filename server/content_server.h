// The operator's content server, embeddable: version check, push registration, announcement feed
// and content files over HTTP, backed by the SQLite store of database.h.
//
//   server::ContentServer srv({.dbPath = dir + "/qiro.db", .contentDir = dir + "/content",
//                              .secret = "0123456789abcdef0123456789abcdef"});
//   if (!srv.start()) fail(srv.error());
//   app.setApiEndpoint(srv.baseUrl());   // "http://127.0.0.1:PORT/vopa/qiro"
//   ...
//   srv.stop();                          // also done by the destructor
//
// Requests are answered on background threads; start() returns once the port is bound and
// accepting. Routes, reply shapes and status codes: server/README.md.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "server/database.h"
#include "server/http_limits.h"

namespace server {

namespace studio {
class TargetBackend;
}

struct ServerOptions {
  std::string dbPath = {};
  std::string contentDir = {};  // served under <basePath>/content/; empty: no content files
  std::string host = "127.0.0.1";
  int port = 0;  // 0: any free port, see ContentServer::port()
  std::string basePath = "/vopa/qiro";  // "" or "/a/b"; a trailing "/" is dropped
  std::string secret = {};  // required; compared with each API request's "secretmessage"
  // The operator studio under <basePath>/studio/ (server/studio/studio.h). Its upload routes take
  // bodies up to studioMaxUploadBytes; every other route keeps the small API limit.
  bool studio = true;
  std::size_t studioMaxUploadBytes = std::size_t{64} << 20;
  bool studioSecureCookies = true;  // off only for tests speaking plain HTTP to a non-local host
  std::shared_ptr<studio::TargetBackend> studioTargets = {};  // none: the target pages say so
  std::string publicUrl = {};  // what content URLs start with; "" is baseUrl()
  std::function<std::int64_t()> studioClock = {};  // Unix seconds; unset: the system clock
  // Receives one line per request ("POST /vopa/qiro/api/version 200") and server errors.
  // Unset: the lines go to stderr prefixed with "qiro-server: ".
  std::function<void(std::string_view line)> log = {};
  // Head sizes, time-outs and workers; routes with larger bodies (uploads) add a RouteLimit.
  HttpLimits limits{};
  // The recognition service's target folder (server/reco_service.h); empty: no recognition.
  std::string targetsDir = {};
  double recoRatePerSecond = 10;  // per client key
  double recoBurst = 20;
};

class ContentServer {
 public:
  explicit ContentServer(ServerOptions options);
  ~ContentServer();
  ContentServer(const ContentServer&) = delete;
  ContentServer& operator=(const ContentServer&) = delete;

  // Opens (and migrates) the database, binds the port and starts answering. false with error()
  // set when the secret is missing, the database or content folder is unusable, or the port is
  // taken. Calling it while running does nothing and returns true.
  bool start();
  const std::string& error() const;

  bool running() const;
  int port() const;  // the bound port once started, else 0
  std::string baseUrl() const;  // "http://HOST:PORT" + basePath

  // The store the server answers from; valid from a successful start() until stop().
  Database& database();

  // Stops accepting, finishes the requests in progress and closes the database.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace server
