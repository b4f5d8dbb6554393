// A content server with its studio on a loopback port, a scratch database and content folder,
// a clock the test moves, and a client that keeps a session's cookie and CSRF token.
#pragma once

#include <httplib.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "server/content_server.h"
#include "server/studio/studio.h"
#include "server/studio/targets.h"
#include "tests/support/temp_dir.h"

namespace studio_test {

inline constexpr const char* kSecret = "3f01b8034d3de720861710bb7e2b54c1";
// Default for both addUser and signIn, so a test that does not care about passwords gives only the
// user's name.
inline constexpr const char* kPassword = "correct horse battery";

// The two values that send and upload attach to a request. The cookie is the bare name=value pair,
// without the attributes the server sent along.
struct Session {
  std::string cookie;  // "qiro_studio=..."
  std::string csrf;
};

// A status of 0 means that no HTTP answer arrived, because send and upload then return a default
// Reply.
struct Reply {
  int status = 0;
  std::string body;
  httplib::Headers headers;
  // Returns the first value under that name, or an empty text if there is none, so an absent
  // header and an empty one look the same.
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? "" : it->second;
  }
};

class StudioServer {
 public:
  // With withTargets, the server keeps a recognition target folder (targets()) that the studio
  // writes to and the recognition service answers from.
  explicit StudioServer(std::size_t maxUpload = std::size_t{1} << 20,
                        std::shared_ptr<server::studio::TargetBackend> targets = {}, bool withTargets = false)
      : dir_("qiro-studio-test") {
    // The folder must exist before content() is called, because canonical() fails on a path that
    // does not.
    std::filesystem::create_directories(dir_ / "content");
    server::ServerOptions o;
    o.dbPath = (dir_ / "qiro.db").string();
    o.contentDir = (dir_ / "content").string();
    o.secret = kSecret;
    o.studioMaxUploadBytes = maxUpload;
    o.studioTargets = std::move(targets);
    if (withTargets) o.targetsDir = (dir_ / "targets").string();
    // The callback reads the atomic anew on each call, so a time stored by the test takes effect
    // at once, also on the server's threads.
    o.studioClock = [this] { return clock.load(); };
    o.log = [this](std::string_view line) {
      std::lock_guard lock(logMutex_);
      log_.emplace_back(line);
    };
    srv_ = std::make_unique<server::ContentServer>(std::move(o));
    if (!srv_->start()) throw std::runtime_error(srv_->error());
  }

  std::atomic<std::int64_t> clock{1'800'000'000};

  server::ContentServer& server() { return *srv_; }
  server::Database& db() { return srv_->database(); }
  std::filesystem::path content() const { return std::filesystem::canonical(dir_ / "content"); }
  std::filesystem::path dbPath() const { return dir_ / "qiro.db"; }
  std::filesystem::path targets() const { return dir_ / "targets"; }
  std::string base() const { return "/vopa/qiro/studio"; }
  // Returns a copy made under the lock, so the caller can go through it while the server goes on
  // logging.
  std::vector<std::string> logLines() {
    std::lock_guard lock(logMutex_);
    return log_;
  }

  void addUser(const std::string& name, const std::string& password = kPassword) {
    if (!server::studio::addUser(db(), name, password)) throw std::runtime_error("user exists");
  }

  // Each call makes a new client, so no connection or header carries over from one request to the
  // next.
  httplib::Client client() const {
    httplib::Client c("127.0.0.1", srv_->port());
    c.set_read_timeout(20, 0);
    return c;
  }

  // A request to base() + path; a session adds its cookie and, for changes, its CSRF token.
  Reply send(const std::string& method, const std::string& path, const std::string& body = "",
             const std::string& type = "application/json", const Session* session = nullptr,
             std::optional<std::string> csrf = std::nullopt, httplib::Headers extra = {}) const {
    httplib::Headers headers = std::move(extra);
    if (session) headers.emplace("Cookie", session->cookie);
    // An explicit token wins over the session's, even an empty one: passing "" sends the cookie
    // without the token header, and passing another text sends a wrong token. GET requests never
    // carry it.
    std::string token = csrf ? *csrf : session ? session->csrf : "";
    if (!token.empty() && method != "GET") headers.emplace("X-CSRF-Token", token);
    auto c = client();
    std::string target = base() + path;
    // Any method other than the three named here is sent as a GET, without body or type.
    auto call = [&]() -> httplib::Result {
      if (method == "POST") return c.Post(target, headers, body, type);
      if (method == "PUT") return c.Put(target, headers, body, type);
      if (method == "DELETE") return c.Delete(target, headers, body, type);
      return c.Get(target, headers);
    };
    httplib::Result r = call();
    if (!r) return {};
    return {r->status, r->body, r->headers};
  }

  Reply upload(const std::string& path, const httplib::MultipartFormDataItems& items, const Session& session) const {
    httplib::Headers headers{{"Cookie", session.cookie}, {"X-CSRF-Token", session.csrf}};
    auto c = client();
    auto r = c.Post(base() + path, headers, items);
    if (!r) return {};
    return {r->status, r->body, r->headers};
  }

  // Hands back the answer whatever its status, so a test can look at a refused sign-in. signIn
  // builds on it and throws unless the status is 200.
  Reply signInRaw(const std::string& name, const std::string& password) const {
    std::string body = std::string(R"({"name":)") + quote(name) + R"(,"password":)" + quote(password) + "}";
    return send("POST", "/api/signin", body);
  }

  Session signIn(const std::string& name, const std::string& password = kPassword) const {
    Reply r = signInRaw(name, password);
    if (r.status != 200) throw std::runtime_error("sign-in failed: " + std::to_string(r.status) + " " + r.body);
    std::string cookie = r.header("Set-Cookie");
    // Keeps the part before the first semicolon: "qiro_studio=abc; Path=/" becomes
    // "qiro_studio=abc".
    cookie = cookie.substr(0, cookie.find(';'));
    auto at = r.body.find("\"csrf\":\"");
    // The searched text is 8 characters long, so the token starts at at + 8. Its length is fixed
    // at 64 characters.
    std::string csrf = r.body.substr(at + 8, 64);
    return {cookie, csrf};
  }

  // Escapes only quotes and backslashes, so a"b becomes "a\"b". Control characters pass unchanged
  // and would make the JSON invalid, so the text must not contain any.
  static std::string quote(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    return out + "\"";
  }

 private:
  testsupport::TempDir dir_;
  std::mutex logMutex_;
  std::vector<std::string> log_;
  // Declared last, so it is destroyed first: the server's callbacks use the clock, the log and its
  // mutex, and its files lie in the scratch folder, all of which must outlive it.
  std::unique_ptr<server::ContentServer> srv_;
};

}  // namespace studio_test
