// The operator studio: a web application under "<base>/studio/" for running a campaign from a
// browser (announcements, minimum versions, content uploads, targets and their scans), with
// operator accounts, sessions, CSRF protection, a sign-in rate limit and an audit log.
//
//   studio::Studio studio(db, {.basePath = "/vopa/qiro", .contentRoot = root,
//                              .publicUrl = [&] { return srv.baseUrl(); }});
//   if (studio.owns(req.path)) return studio.handle(req, res);
//
// Pages and their API: server/README.md ("Studio"). Every page and API route but the sign-in
// page, its style sheet and script, and the sign-in call itself answers only with a session;
// every change needs the session's CSRF token and is written to the audit log with its author.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "server/database.h"

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace server::studio {

class TargetBackend;

struct StudioOptions {
  std::string basePath = "/vopa/qiro";
  std::optional<std::filesystem::path> contentRoot = {};  // canonical; none: no uploads
  // The server's public base URL, which content URLs in records and announcements start with.
  std::function<std::string()> publicUrl = {};
  std::size_t maxUploadBytes = std::size_t{64} << 20;
  // Off only for tests that speak plain HTTP to a host a browser would not call secure.
  bool secureCookies = true;
  // Unix seconds; tests move it to pass session lifetimes and the sign-in window.
  std::function<std::int64_t()> now = {};
  std::function<void(std::string_view line)> log = {};
  // The recognition service's target store; none: the target pages say so.
  std::shared_ptr<TargetBackend> targets = {};
};

// Sign-in limits: failures counted per account name and per client address over a window.
inline constexpr int kMaxFailuresPerName = 5;
inline constexpr int kMaxFailuresPerAddress = 20;
inline constexpr std::int64_t kFailureWindowSeconds = 15 * 60;
inline constexpr std::int64_t kSessionIdleSeconds = 2 * 60 * 60;
inline constexpr std::int64_t kSessionMaxSeconds = 12 * 60 * 60;
// Bodies of the routes that are no upload (the server's default route limit).
inline constexpr std::size_t kMaxJsonBody = 64 * 1024;

class Studio {
 public:
  Studio(Database& db, StudioOptions options);
  ~Studio();
  Studio(const Studio&) = delete;
  Studio& operator=(const Studio&) = delete;

  // true for "<base>/studio" and everything under it.
  bool owns(std::string_view path) const;
  void handle(const httplib::Request& req, httplib::Response& res);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Adds an operator account (password hashed with Argon2id). false when the name is taken.
// Throws std::invalid_argument for a name outside isValidUserName or an empty password.
bool addUser(Database& db, const std::string& name, const std::string& password);

}  // namespace server::studio
