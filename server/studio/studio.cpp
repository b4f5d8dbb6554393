/*
 * Serves the studio's web pages and JSON API under "<base>/studio". A request enters through
 * handle, which lets public assets and sign-in pass and otherwise demands a session and, for
 * changes, its CSRF token before an area's method runs. Those methods check the input, call the
 * database, the upload folder or the recognition backend, audit what they changed and answer in
 * JSON; refusals are thrown and become replies in one place. Sign-in failures and removed items
 * for undo live in memory behind two mutexes, while sessions live in the database.
 */
#include "server/studio/studio.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <deque>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>
#include <span>
#include <stdexcept>

#include "server/studio/record_check.h"
#include "server/studio/security.h"
#include "server/studio/store.h"
#include "server/studio/targets.h"
#include "server/studio/uploads.h"
#include "server/studio/web_assets.h"

namespace server::studio {
namespace {

using nlohmann::json;

const char* kCookie = "qiro_studio";
const char* kJsonType = "application/json";
// Verifying against this keeps a sign-in with an unknown name as slow as one with a wrong
// password, so the answer time does not tell which names exist.
const char* kDummyPassword = "no account has this password";

// substr clamps to the text's length, so a text shorter than the prefix compares unequal instead
// of throwing.
bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

std::string lower(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Texts from clients in log lines: printable ASCII only and bounded.
std::string printable(std::string_view text, std::size_t max = 120) {
  std::string out;
  for (unsigned char c : text.substr(0, max)) out += (c < 0x20 || c >= 0x7f) ? '?' : static_cast<char>(c);
  if (text.size() > max) out += "...";
  return out;
}

// Both quote signs are escaped too, so the result also fits inside a quoted attribute value.
std::string htmlEscape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// "/" stays as it is, so a path keeps its folders: "a b/c.png" becomes "a%20b/c.png". "?", "&" and
// "%" are encoded, so the result can also stand as a query value.
std::string percentEncode(std::string_view text) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == '/') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
  return out;
}

std::optional<std::string> cookieValue(const httplib::Request& req, std::string_view name) {
  // The views below point into this copy, so it must live until the function returns.
  std::string header = req.get_header_value("Cookie");
  std::string_view rest = header;
  while (!rest.empty()) {
    // One pair is taken per round: "a=1; b=2" yields "a=1" and then " b=2", whose leading space is
    // dropped. The first pair with the wanted name wins.
    std::size_t end = rest.find(';');
    std::string_view pair = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
    // Only the first "=" splits the pair, so a value may itself contain "=".
    std::size_t eq = pair.find('=');
    if (eq != std::string_view::npos && pair.substr(0, eq) == name) return std::string(pair.substr(eq + 1));
  }
  return std::nullopt;
}

std::string utcDay(std::int64_t unixSeconds) {
  std::time_t t = static_cast<std::time_t>(unixSeconds);
  std::tm tm{};
  // gmtime_r fills the caller's struct, so requests on different threads share no buffer.
  gmtime_r(&t, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

bool isDay(const std::string& text) { return std::regex_match(text, std::regex(R"(\d{4}-\d{2}-\d{2})")); }

// Unix seconds of a "YYYY-MM-DD" day's start in UTC; none for text that names no day of the
// calendar ("2026-02-30" too).
std::optional<std::int64_t> dayStart(const std::string& text) {
  // The pattern guarantees digits at the places read below, so the stoi calls cannot throw.
  if (!isDay(text)) return std::nullopt;
  std::tm tm{};
  // std::tm counts years from 1900 and months from 0: "2026-03-05" gives 126, 2 and 5.
  tm.tm_year = std::stoi(text.substr(0, 4)) - 1900;
  tm.tm_mon = std::stoi(text.substr(5, 2)) - 1;
  tm.tm_mday = std::stoi(text.substr(8, 2));
  std::int64_t t = timegm(&tm);
  // timegm carries surplus days over instead of failing. "2026-02-30" becomes 2 March, which reads
  // back as "2026-03-02" and so differs from the text.
  if (utcDay(t) != text) return std::nullopt;
  return t;
}

// An absent text is sent as null, so the key is there in every reply.
json nullable(const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); }

json announcementJson(const Announcement& a) {
  return json{{"id", a.id},
              {"title", nullable(a.title)},
              {"content", nullable(a.content)},
              {"thumbnail", nullable(a.thumbnail)},
              {"contentImage", nullable(a.contentImage)},
              {"created_on", a.createdOn},
              {"published", a.published}};
}

json checkJson(const RecordCheck& c) {
  auto problems = [](const std::vector<RecordProblem>& list) {
    // Starts as an array so that an empty list is sent as [] and not as null; `reads` below starts
    // as an object for the same reason.
    json out = json::array();
    for (const auto& p : list) out.push_back({{"key", p.key}, {"message", p.message}});
    return out;
  };
  json reads = json::object();
  for (const auto& [key, value] : c.reads) reads[key] = value;
  return json{{"ok", c.ok()},           {"isObject", c.isObject},         {"kind", c.kind},
              {"errors", problems(c.errors)}, {"warnings", problems(c.warnings)}, {"appStops", c.appStops},
              {"reads", reads}};
}

// A route's path after "<base>/studio", split at "/": "/api/announcements/3" -> api, announcements, 3.
std::vector<std::string> segments(std::string_view path) {
  std::vector<std::string> out;
  while (!path.empty()) {
    // Slashes are dropped one at a time, so doubled and trailing ones yield no empty parts:
    // "//targets/" gives just "targets".
    if (path.front() == '/') {
      path.remove_prefix(1);
      continue;
    }
    std::size_t end = path.find('/');
    out.emplace_back(path.substr(0, end));
    path = end == std::string_view::npos ? std::string_view() : path.substr(end);
  }
  return out;
}

std::optional<std::int64_t> parseId(const std::string& text) {
  // Ten digits are enough for the largest accepted id, 2147483647, and cannot overflow v. The
  // checks below turn away "0", "-3" and "12a".
  if (text.empty() || text.size() > 10) return std::nullopt;
  std::int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  if (v < 1 || v > 2147483647) return std::nullopt;
  return v;
}

// A thrown reply: ends the handler with this status and {"error": message}.
struct Refusal {
  // The type does not derive from std::exception, so a catch for std::runtime_error on the way
  // lets it through to handle.
  int status;
  std::string message;
};

// Sign-in failures per key over a sliding window.
class FailureLimiter {
 public:
  // Seconds until the next attempt may be made, 0 when it may be made now.
  std::int64_t wait(const std::string& key, int limit, std::int64_t now) {
    // Times are kept oldest first, so the expired ones are all at the front.
    auto& list = failures_[key];
    while (!list.empty() && list.front() <= now - kFailureWindowSeconds) list.pop_front();
    if (static_cast<int>(list.size()) < limit) return 0;
    // The oldest failure has to age out first. With failures at 100 and 150, a limit of 2 and now
    // at 160, the wait is the window less 60 seconds. It is at least 1, since expired entries are
    // gone. The limit must be 1 or more, or front() could be read from an empty list.
    return list.front() + kFailureWindowSeconds - now;
  }
  void fail(const std::string& key, std::int64_t now) {
    auto& list = failures_[key];
    list.push_back(now);
    // Keeps the newest 64 times of a key, so a limit above 64 would never be reached.
    if (list.size() > 64) list.pop_front();
  }
  void clear(const std::string& key) { failures_.erase(key); }

 private:
  std::map<std::string, std::deque<std::int64_t>> failures_;
};

}  // namespace

// Holds the state and the handlers behind the public Studio class. The in-memory lists are shared
// between requests, so each access takes its mutex. A lock covers the list work and not hashing,
// database or backend calls, and no method here holds both mutexes at once.
struct Studio::Impl {
  Database& db;
  StudioOptions options;
  Store store;
  std::string prefix;  // "<base>/studio"
  // Guards `limiter`, which does no locking of its own.
  std::mutex limiterMutex;
  FailureLimiter limiter;
  // Guards both removedAnnouncements and removedTargets.
  std::mutex trashMutex;
  std::map<std::int64_t, Announcement> removedAnnouncements;  // for undo, while the server runs
  // Removed targets with their pictures, for undo: the most recent ones up to a byte budget, so
  // that a run of removals cannot hold the server's memory.
  struct RemovedTarget {
    TargetInfo info;
    std::vector<std::uint8_t> picture;
  };
  // Oldest at the front, with at most one entry per target id.
  std::deque<RemovedTarget> removedTargets;
  // 64 MiB, counted over the picture bytes alone.
  static constexpr std::size_t kRemovedTargetBytes = std::size_t{64} << 20;

  // Members are initialised in the order of their declaration, so `prefix` reads the options
  // member after `o` was moved into it. `options` must stay declared before `prefix`.
  Impl(Database& d, StudioOptions o) : db(d), options(std::move(o)), store(d), prefix(options.basePath + "/studio") {
    if (options.contentRoot) {
      // Runs before this object handles its first request, so it cannot remove a file that one of
      // its own uploads is still writing.
      const int removed = removeUnfinishedUploads(*options.contentRoot);
      if (removed > 0) log("removed " + std::to_string(removed) + " unfinished upload(s) of a server that was stopped mid-write");
    }
  }

  std::int64_t now() const {
    // A clock given in the options replaces the system one for session ages, sign-in waits and the
    // default scan days.
    if (options.now) return options.now();
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
  void log(const std::string& line) const {
    if (options.log) {
      options.log(line);
    } else {
      std::fprintf(stderr, "qiro-server: %s\n", line.c_str());
    }
  }
  // Without a publicUrl function the base path stands in, so content links become
  // "<base>/content/...".
  std::string publicUrl() const { return options.publicUrl ? options.publicUrl() : options.basePath; }
  std::string contentUrl(const std::string& relative) const {
    return publicUrl() + "/content/" + percentEncode(relative);
  }

  void audit(const Session& who, const std::string& action, const std::string& detail) {
    // The table gets the full detail, the log line a shortened one. Handlers call this after the
    // change went through, so a refused change leaves no entry.
    store.audit(who.userName, action, detail);
    log("studio: " + printable(who.userName) + " " + action + (detail.empty() ? "" : " " + printable(detail)));
  }

  // ---- replies ----
  void securityHeaders(httplib::Response& res) const {
    // Scripts and styles are accepted from this server's own files and not inline, so pages must
    // keep both in assets. Pictures may also come from data: and blob: URLs, media from blob:
    // URLs.
    res.set_header("Content-Security-Policy",
                   "default-src 'self'; img-src 'self' data: blob:; media-src 'self' blob:; style-src 'self'; "
                   "script-src 'self'; connect-src 'self'; object-src 'none'; base-uri 'none'; "
                   "form-action 'self'; frame-ancestors 'none'");
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("X-Frame-Options", "DENY");
    res.set_header("Referrer-Policy", "same-origin");
    res.set_header("Cache-Control", "no-store");
  }
  static void replyJson(httplib::Response& res, int status, const json& body) {
    res.status = status;
    res.set_content(body.dump(), kJsonType);
  }

  // ---- sessions ----
  std::string cookieHeader(const std::string& value, std::int64_t maxAge) const {
    // Path limits the cookie to the studio, and HttpOnly hides it from page scripts. A browser
    // replaces a cookie only when name and path match, so signing out has to build its header here
    // too.
    std::string cookie = std::string(kCookie) + "=" + value + "; Path=" + prefix + "; HttpOnly; SameSite=Strict";
    if (options.secureCookies) cookie += "; Secure";
    cookie += "; Max-Age=" + std::to_string(maxAge);
    return cookie;
  }

  // The digest travels with the session so that signing out can delete the row.
  struct Current {
    Session session;
    std::string tokenHash;
  };

  std::optional<Current> currentSession(const httplib::Request& req) {
    auto token = cookieValue(req, kCookie);
    // 32 random bytes in hex make 64 characters; a cookie of another length cannot be a session
    // token and is turned away without a database query.
    if (!token || token->size() != 64) return std::nullopt;
    std::string key = sha256Hex(*token);
    auto session = store.session(key);
    if (!session) return std::nullopt;
    std::int64_t t = now();
    // Two limits apply, the time since the last noted request and the total age. A session past
    // either one is deleted on the spot and counts as signed out.
    if (session->lastSeen < t - kSessionIdleSeconds || session->createdAt < t - kSessionMaxSeconds) {
      store.removeSession(key);
      return std::nullopt;
    }
    // Saves a write on most requests: with last_seen at 1000, a request at 1059 writes nothing and
    // one at 1060 does. The stored time can lag by up to 59 seconds, so an idle session may end
    // that much early.
    if (t - session->lastSeen >= 60) store.touchSession(key, t);
    return Current{*session, key};
  }

  // A change must carry the session's CSRF token, and a browser that names its origin must name
  // this server.
  bool changeAllowed(const httplib::Request& req, const Session& session) const {
    std::string token = req.get_header_value("X-CSRF-Token");
    // An empty header is refused on its own, whatever the session holds.
    if (token.empty() || !sameSecret(token, session.csrfToken)) return false;
    return sameOrigin(req);
  }
  static bool sameOrigin(const httplib::Request& req) {
    // Clients that send no Origin pass here; for changes the CSRF token still has to match.
    if (!req.has_header("Origin")) return true;
    std::string origin = req.get_header_value("Origin");
    std::string host = req.get_header_value("Host");
    return origin == "http://" + host || origin == "https://" + host;
  }

  // ---- routing ----
  void handle(const httplib::Request& req, httplib::Response& res);
  void servePage(const httplib::Request& req, httplib::Response& res, const std::vector<std::string>& parts);
  void serveAsset(const httplib::Request& req, httplib::Response& res, const std::string& name);
  void signIn(const httplib::Request& req, httplib::Response& res);
  void api(const httplib::Request& req, httplib::Response& res, const std::vector<std::string>& parts,
           const Current& who);
  json bodyJson(const httplib::Request& req) const;

  void announcementsApi(const httplib::Request& req, httplib::Response& res, const std::vector<std::string>& parts,
                        const Session& who);
  void versionsApi(const httplib::Request& req, httplib::Response& res, const std::vector<std::string>& parts,
                   const Session& who);
  void contentApi(const httplib::Request& req, httplib::Response& res, const std::vector<std::string>& parts,
                  const Session& who);
  void targetsApi(const httplib::Request& req, httplib::Response& res, const std::vector<std::string>& parts,
                  const Session& who);
  void scansApi(const httplib::Request& req, httplib::Response& res);
  json uploadJson(const StoredFile& f) const;
  TargetBackend& targets() const {
    // The refusal is thrown, so this must be called below handle, which turns it into a reply.
    if (!options.targets) throw Refusal{503, "this server runs without a recognition service (start it with --targets DIR)"};
    return *options.targets;
  }
};

json Studio::Impl::bodyJson(const httplib::Request& req) const {
  // Compares the beginning in lower case, so "application/json; charset=utf-8" passes.
  if (!startsWith(lower(req.get_header_value("Content-Type")), "application/json")) {
    throw Refusal{415, "the body must be JSON (Content-Type: application/json)"};
  }
  // With exceptions switched off, a syntax error comes back as a discarded value. Insisting on an
  // object lets callers look up keys without testing the body's type again.
  json body = json::parse(req.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) throw Refusal{400, "the body is no JSON object"};
  return body;
}

void Studio::Impl::handle(const httplib::Request& req, httplib::Response& res) {
  // Set before anything can be refused, so redirects and error replies carry these headers too.
  securityHeaders(res);
  // The path must begin with the prefix, which owns() tells; substr throws when the path is
  // shorter.
  std::string_view rest = std::string_view(req.path).substr(prefix.size());
  if (rest.empty()) {
    // "<base>/studio" itself: the pages' relative links need the trailing slash.
    res.status = 303;
    res.set_header("Location", prefix + "/");
    return;
  }
  auto parts = segments(rest);
  try {
    bool isApi = !parts.empty() && parts[0] == "api";
    if (!parts.empty() && parts[0] == "assets" && parts.size() == 2 && (req.method == "GET" || req.method == "HEAD")) {
      return serveAsset(req, res, parts[1]);
    }
    // Comes before the session and token checks because a client has neither yet. signIn compares
    // the origin itself.
    if (isApi && parts.size() == 2 && parts[1] == "signin") {
      if (req.method != "POST") throw Refusal{405, "method not allowed"};
      return signIn(req, res);
    }
    if (!parts.empty() && parts[0] == "signin" && parts.size() == 1) {
      if (req.method != "GET" && req.method != "HEAD") throw Refusal{405, "method not allowed"};
      if (currentSession(req)) {
        res.status = 303;
        res.set_header("Location", prefix + "/");
        return;
      }
      return servePage(req, res, parts);
    }

    auto who = currentSession(req);
    if (!who) {
      // API callers get a status they can act on, while a page visit below is redirected to
      // sign-in with the wanted path in "next".
      if (isApi) throw Refusal{401, "sign in first"};
      if (req.method != "GET" && req.method != "HEAD") throw Refusal{401, "sign in first"};
      res.status = 303;
      res.set_header("Location", prefix + "/signin?next=" + percentEncode(req.path));
      return;
    }
    // The one place where the CSRF token is checked, for pages and API alike. A route that changes
    // something must therefore not answer to GET or HEAD.
    if (req.method != "GET" && req.method != "HEAD" && !changeAllowed(req, who->session)) {
      throw Refusal{403, "the request lacks this session's CSRF token"};
    }
    if (isApi) return api(req, res, parts, *who);
    if (req.method != "GET" && req.method != "HEAD") throw Refusal{405, "method not allowed"};
    servePage(req, res, parts);
  } catch (const Refusal& r) {
    // Replaces status and body but leaves headers set earlier, such as Retry-After, in place.
    replyJson(res, r.status, json{{"error", r.message}});
  } catch (const DatabaseError& e) {
    // The database's own message goes to the log, and the client gets a neutral text.
    log(std::string("studio: database: ") + e.what());
    replyJson(res, 500, json{{"error", "internal error"}});
  }
}

void Studio::Impl::serveAsset(const httplib::Request& req, httplib::Response& res, const std::string& name) {
  const WebAsset* asset = findWebAsset(name);
  if (!asset) throw Refusal{404, "not found"};
  // The sign-in page's own files are public; the rest of the studio's code needs a session.
  if (!asset->isPublic && !currentSession(req)) throw Refusal{401, "sign in first"};
  res.status = 200;
  res.set_content(std::string(asset->bytes), std::string(asset->mimeType));
}

void Studio::Impl::servePage(const httplib::Request&, httplib::Response& res, const std::vector<std::string>& parts) {
  // Only the shape of an id is checked for a page; whether the item exists is answered by the API.
  static const std::regex kId(R"([A-Za-z0-9_-]{1,64})");
  bool known = false;
  std::string page = parts.empty() ? "home" : parts[0];
  if (parts.empty()) {
    known = true;
  } else if (parts.size() == 1) {
    // These single names and the two-part form below are the whole list of pages, so a new page
    // needs an entry here. The empty path is the home page, while "home" itself is not accepted as
    // a path.
    known = page == "signin" || page == "targets" || page == "content" || page == "announcements" ||
            page == "versions" || page == "scans" || page == "activity";
  } else if (parts.size() == 2) {
    known = (page == "targets" || page == "announcements") && std::regex_match(parts[1], kId);
  }
  if (!known) throw Refusal{404, "not found"};
  const WebAsset* shell = findWebAsset(page == "signin" ? "signin.html" : "studio.html");
  if (!shell) throw Refusal{500, "the studio's pages are missing from this build"};
  std::string html(shell->bytes);
  std::string base = htmlEscape(options.basePath);
  // 8 is the length of "{{BASE}}". The search starts again after each replacement and ends when no
  // mark is left; the base path was escaped because it lands in HTML.
  for (std::size_t at; (at = html.find("{{BASE}}")) != std::string::npos;) html.replace(at, 8, base);
  res.status = 200;
  res.set_content(html, "text/html; charset=utf-8");
}

void Studio::Impl::signIn(const httplib::Request& req, httplib::Response& res) {
  if (!sameOrigin(req)) throw Refusal{403, "sign-in from another site"};
  json body = bodyJson(req);
  // The type is tested first because value() with a text as its default throws when the key holds,
  // say, a number. A wrong type is treated as an empty text.
  std::string name = body.value("name", json("")).is_string() ? body.value("name", "") : "";
  std::string password = body.value("password", json("")).is_string() ? body.value("password", "") : "";
  // Lower case makes "Alice" and "alice" share one count. The "name:" and "address:" prefixes keep
  // the two sorts of key apart in the limiter's single map.
  std::string nameKey = "name:" + lower(name);
  std::string addressKey = "address:" + req.remote_addr;
  std::int64_t t = now();
  {
    std::lock_guard lock(limiterMutex);
    // The name and the address both have to be under their limits, and the longer wait is
    // reported. The lock ends with this block, so other sign-ins are not held up by the slow hash
    // below.
    std::int64_t wait = std::max(limiter.wait(nameKey, kMaxFailuresPerName, t),
                                 limiter.wait(addressKey, kMaxFailuresPerAddress, t));
    if (wait > 0) {
      log("studio: sign-in refused for " + printable(name) + " from " + printable(req.remote_addr) +
          ": too many failed attempts");
      res.set_header("Retry-After", std::to_string(wait));
      // Rounded up to whole minutes: 60 seconds reads as 1 min, 61 as 2.
      throw Refusal{429, "too many failed sign-ins; try again in " + std::to_string((wait + 59) / 60) + " min"};
    }
  }
  // A malformed name skips the lookup and then goes through the same hash check as an unknown one.
  auto user = isValidUserName(name) ? store.findUser(name) : std::nullopt;
  // Hashed once, by the first sign-in that gets this far, and kept for later ones.
  static const std::string dummy = hashPassword(kDummyPassword);
  // The verification has to stand before `user`: the other way round, && would skip the hash for
  // an unknown name. The test of `user` also refuses an unknown name entered with the dummy
  // password itself.
  bool ok = verifyPassword(user ? user->passwordHash : dummy, password) && user;
  if (!ok) {
    {
      std::lock_guard lock(limiterMutex);
      // Both keys get the time taken at the start of the request, before the hashing.
      limiter.fail(nameKey, t);
      limiter.fail(addressKey, t);
    }
    log("studio: failed sign-in for " + printable(name) + " from " + printable(req.remote_addr));
    throw Refusal{401, "wrong name or password"};
  }
  {
    std::lock_guard lock(limiterMutex);
    // The address keeps its failures, so one good sign-in does not reset the count for other names
    // tried from there.
    limiter.clear(nameKey);
  }
  // Sessions whose cookie is not sent again are cleared here, at the next successful sign-in, with
  // the same limits that currentSession applies.
  store.removeExpiredSessions(t - kSessionIdleSeconds, t - kSessionMaxSeconds);
  std::string token = randomToken();
  std::string csrf = randomToken();
  // The database receives the token's digest and the browser the token. The CSRF token is stored
  // as it is, because the session route has to hand it out again.
  store.addSession(sha256Hex(token), user->id, csrf, t);
  res.set_header("Set-Cookie", cookieHeader(token, kSessionMaxSeconds));
  // Built by hand because this request came in without a session, and audit takes the user's name
  // from one.
  Session who{user->id, user->name, csrf, t, t};
  audit(who, "signed in", "from " + req.remote_addr);
  replyJson(res, 200, json{{"user", user->name}, {"csrf", csrf}});
}

void Studio::Impl::api(const httplib::Request& req, httplib::Response& res, const std::vector<std::string>& parts,
                       const Current& who) {
  // handle has made sure that parts[0] is "api". For the bare "/api" the area is empty, matches
  // nothing below and ends in the 404.
  const std::string& area = parts.size() > 1 ? parts[1] : "";
  const std::string& m = req.method;
  if (area == "session" && parts.size() == 2 && m == "GET") {
    return replyJson(res, 200, json{{"user", who.session.userName},
                                    {"csrf", who.session.csrfToken},
                                    {"maxUploadBytes", options.maxUploadBytes}});
  }
  if (area == "signout" && parts.size() == 2 && m == "POST") {
    // With the row gone the token no longer works, even if the browser keeps the cookie; the empty
    // value with a Max-Age of 0 tells it to drop it.
    store.removeSession(who.tokenHash);
    audit(who.session, "signed out", "");
    res.set_header("Set-Cookie", cookieHeader("", 0));
    return replyJson(res, 200, json{{"message", "signed out"}});
  }
  if (area == "announcements") return announcementsApi(req, res, parts, who.session);
  if (area == "versions") return versionsApi(req, res, parts, who.session);
  if (area == "content") return contentApi(req, res, parts, who.session);
  if (area == "targets") return targetsApi(req, res, parts, who.session);
  if (area == "scans" && parts.size() == 2 && m == "GET") return scansApi(req, res);
  // Runs the same check as saving a target's record, but stores nothing and writes no audit entry.
  if (area == "records" && parts.size() == 3 && parts[2] == "check" && m == "POST") {
    json body = bodyJson(req);
    if (!body.contains("record") || !body["record"].is_string()) throw Refusal{400, "\"record\" must be the record's text"};
    return replyJson(res, 200, checkJson(checkRecord(body["record"].get<std::string>())));
  }
  if (area == "activity" && parts.size() == 2 && m == "GET") {
    json items = json::array();
    for (const auto& e : store.auditLog(200)) {
      items.push_back({{"id", e.id}, {"at", e.at}, {"user", e.userName}, {"action", e.action}, {"detail", e.detail}});
    }
    return replyJson(res, 200, json{{"activity", items}});
  }
  throw Refusal{404, "not found"};
}

// ---- announcements ------------------------------------------------------------------------------

namespace {

// The fields of an announcement form: texts may be null (left out of the row), image URLs must
// be web addresses.
NewAnnouncement announcementFields(const json& body) {
  NewAnnouncement a;
  // A missing key, null and an empty text all come out as none. The limit counts bytes, so a
  // letter outside ASCII takes up more than one.
  auto text = [&](const char* key, std::size_t max) -> std::optional<std::string> {
    if (!body.contains(key) || body[key].is_null()) return std::nullopt;
    if (!body[key].is_string()) throw Refusal{400, std::string("\"") + key + "\" must be a text or null"};
    std::string value = body[key].get<std::string>();
    if (value.size() > max) throw Refusal{400, std::string("\"") + key + "\" is longer than " + std::to_string(max) + " bytes"};
    if (value.empty()) return std::nullopt;
    return value;
  };
  a.title = text("title", 500);
  a.content = text("content", 20000);
  a.thumbnail = text("thumbnail", 2000);
  a.contentImage = text("contentImage", 2000);
  for (const auto* url : {&a.thumbnail, &a.contentImage}) {
    if (*url && !isWebAddress(**url)) throw Refusal{400, "image URLs must be web addresses (http:// or https://)"};
  }
  // The handlers rely on this check: they read *fields.title without testing it.
  if (!a.title) throw Refusal{400, "an announcement needs a title"};
  // Without the key, a.published keeps the value that NewAnnouncement starts with, also when an
  // existing announcement is edited.
  if (body.contains("published")) {
    const json& p = body["published"];
    if (p.is_boolean()) {
      a.published = p.get<bool>() ? 1 : 0;
    } else if (p.is_number_integer() && (p.get<int>() == 0 || p.get<int>() == 1)) {
      a.published = p.get<int>();
    } else {
      throw Refusal{400, "\"published\" must be 0 or 1"};
    }
  }
  return a;
}

}  // namespace

void Studio::Impl::announcementsApi(const httplib::Request& req, httplib::Response& res,
                                    const std::vector<std::string>& parts, const Session& who) {
  const std::string& m = req.method;
  if (parts.size() == 2) {
    if (m == "GET") {
      json items = json::array();
      for (const auto& a : db.listAnnouncements()) items.push_back(announcementJson(a));
      return replyJson(res, 200, json{{"announcements", items}});
    }
    if (m == "POST") {
      NewAnnouncement fields = announcementFields(bodyJson(req));
      std::int64_t id = db.addAnnouncement(fields);
      audit(who, "added announcement", std::to_string(id) + " \"" + *fields.title + "\"");
      // Read back from the database, so the reply shows the creation time as stored.
      return replyJson(res, 201, announcementJson(*store.announcement(id)));
    }
    throw Refusal{405, "method not allowed"};
  }
  // A part that is no id gets the same 404 as an id without a row.
  auto id = parseId(parts[2]);
  if (!id) throw Refusal{404, "no such announcement"};
  if (parts.size() == 3) {
    if (m == "GET") {
      auto a = store.announcement(*id);
      if (!a) throw Refusal{404, "no such announcement"};
      return replyJson(res, 200, announcementJson(*a));
    }
    if (m == "PUT") {
      // An edit replaces the whole form: a text left out of the body is not carried over from the
      // old row.
      NewAnnouncement fields = announcementFields(bodyJson(req));
      if (!store.updateAnnouncement(*id, fields)) throw Refusal{404, "no such announcement"};
      audit(who, "edited announcement", std::to_string(*id) + " \"" + *fields.title + "\"");
      return replyJson(res, 200, announcementJson(*store.announcement(*id)));
    }
    if (m == "DELETE") {
      // Read before the row is deleted, since this copy is what a later restore puts back.
      auto a = store.announcement(*id);
      if (!a || !store.removeAnnouncement(*id)) throw Refusal{404, "no such announcement"};
      {
        std::lock_guard lock(trashMutex);
        removedAnnouncements[*id] = *a;
      }
      audit(who, "removed announcement", std::to_string(*id));
      return replyJson(res, 200, json{{"removed", *id}});
    }
    throw Refusal{405, "method not allowed"};
  }
  if (parts.size() == 4 && parts[3] == "publish" && m == "POST") {
    json body = bodyJson(req);
    if (!body.contains("published") || !body["published"].is_boolean()) throw Refusal{400, "\"published\" must be true or false"};
    bool published = body["published"].get<bool>();
    if (!db.setPublished(*id, published)) throw Refusal{404, "no such announcement"};
    audit(who, published ? "published announcement" : "unpublished announcement", std::to_string(*id));
    return replyJson(res, 200, announcementJson(*store.announcement(*id)));
  }
  if (parts.size() == 4 && parts[3] == "restore" && m == "POST") {
    std::optional<Announcement> item;
    {
      std::lock_guard lock(trashMutex);
      // Looked up and erased under one lock, so of two restores at the same time only one gets the
      // item.
      auto it = removedAnnouncements.find(*id);
      if (it != removedAnnouncements.end()) {
        item = it->second;
        removedAnnouncements.erase(it);
      }
    }
    if (!item) throw Refusal{404, "nothing to restore for this announcement"};
    // Guards against inserting a second row under an id that is in use.
    if (store.announcement(*id)) throw Refusal{409, "the announcement exists"};
    store.restoreAnnouncement(*item);
    audit(who, "restored announcement", std::to_string(*id));
    return replyJson(res, 200, announcementJson(*item));
  }
  throw Refusal{404, "not found"};
}

// ---- versions -----------------------------------------------------------------------------------

void Studio::Impl::versionsApi(const httplib::Request& req, httplib::Response& res,
                               const std::vector<std::string>& parts, const Session& who) {
  if (parts.size() == 2 && req.method == "GET") {
    json versions = json::object();
    for (const auto& [platform, version] : db.versions()) versions[platform] = version;
    return replyJson(res, 200, json{{"versions", versions}});
  }
  if (parts.size() == 3 && req.method == "PUT") {
    const std::string& platform = parts[2];
    if (!isValidPlatformName(platform)) throw Refusal{400, "a platform is 1 to 32 letters, digits, _ or -"};
    json body = bodyJson(req);
    // The type is tested before get<std::string>(), which throws for any other type; || stops at
    // the first failure.
    if (!body.contains("version") || !body["version"].is_string() ||
        !isValidVersion(body["version"].get<std::string>())) {
      throw Refusal{400, "the version must be numbers separated by '.', e.g. 1.2.0"};
    }
    std::string version = body["version"].get<std::string>();
    db.setVersion(platform, version);
    audit(who, "set minimum version", platform + " " + version);
    return replyJson(res, 200, json{{"platform", platform}, {"version", version}});
  }
  throw Refusal{404, "not found"};
}

// ---- content ------------------------------------------------------------------------------------

json Studio::Impl::uploadJson(const StoredFile& f) const {
  return json{{"path", f.path},
              {"name", f.name},
              {"kind", kindName(f.kind)},
              {"size", f.size},
              {"modified", f.modified},
              {"url", contentUrl(f.path)}};
}

void Studio::Impl::contentApi(const httplib::Request& req, httplib::Response& res,
                              const std::vector<std::string>& parts, const Session& who) {
  // Stands before every content route, so the code below can use the folder without testing for
  // it.
  if (!options.contentRoot) throw Refusal{503, "this server has no content folder"};
  const auto& root = *options.contentRoot;
  const std::string& m = req.method;
  if (parts.size() == 2 && m == "GET") {
    json items = json::array();
    for (const auto& f : listUploads(root)) items.push_back(uploadJson(f));
    return replyJson(res, 200, json{{"content", items}});
  }
  if (parts.size() == 2 && m == "POST") {
    if (!req.is_multipart_form_data() || !req.has_file("file")) {
      throw Refusal{400, "send the file as multipart/form-data in the field \"file\""};
    }
    auto file = req.get_file_value("file");
    // The cleaned name, not the one the client sent, is used for the kind, the messages and the
    // storage.
    auto name = safeFileName(file.filename);
    if (!name) throw Refusal{400, "the file name is unusable"};
    auto kind = kindOfName(*name);
    if (!kind) throw Refusal{415, "the studio takes .glb bundles, .mp4 or .3g2 videos and .png or .jpg pictures"};
    if (req.has_file("kind")) {
      // An optional field in which the form says what it expects: "video" together with a .glb
      // name is refused. Missing or empty accepts every kind the studio takes.
      std::string wanted = req.get_file_value("kind").content;
      if (!wanted.empty() && wanted != kindName(*kind)) {
        throw Refusal{415, "expected a " + wanted + ", got a " + kindName(*kind) + " (" + *name + ")"};
      }
    }
    // A view into `file`, not a copy, so `file` must outlive it. The content is checked before
    // anything is written to the folder.
    std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(file.content.data()), file.content.size());
    // An empty text means accepted; otherwise the text is the reason, which goes to the log and
    // the client.
    std::string why = checkContent(*kind, bytes, *name);
    if (!why.empty()) {
      log("studio: upload of " + printable(*name) + " refused: " + printable(why, 300));
      throw Refusal{422, why};
    }
    std::string stored;
    try {
      stored = storeUpload(root, *kind, *name, bytes);
    } catch (const std::runtime_error& e) {
      log(std::string("studio: ") + e.what());
      throw Refusal{500, "the upload could not be stored"};
    }
    audit(who, "uploaded content", stored + " (" + std::to_string(bytes.size()) + " bytes)");
    // The folder is listed again to answer with the size and time of the file as stored.
    for (const auto& f : listUploads(root)) {
      if (f.path == stored) return replyJson(res, 201, uploadJson(f));
    }
    throw Refusal{500, "the upload vanished"};
  }
  if (parts.size() == 3 && (parts[2] == "remove" || parts[2] == "restore") && m == "POST") {
    json body = bodyJson(req);
    if (!body.contains("path") || !body["path"].is_string()) throw Refusal{400, "\"path\" names the upload"};
    std::string path = body["path"].get<std::string>();
    bool remove = parts[2] == "remove";
    // Removing moves the upload to a trash, from which the same path can be restored.
    bool done = remove ? trashUpload(root, path) : restoreUpload(root, path);
    if (!done) throw Refusal{404, remove ? "no such upload" : "nothing to restore"};
    audit(who, remove ? "removed content" : "restored content", path);
    return replyJson(res, 200, json{{remove ? "removed" : "restored", path}});
  }
  throw Refusal{404, "not found"};
}

// ---- targets ------------------------------------------------------------------------------------

namespace {

json ratingJson(const PictureRating& r) {
  json points = json::array();
  // Each point is sent as a plain array [x, y, size], so the order matters to whoever reads it.
  for (const auto& p : r.points) points.push_back({p.x, p.y, p.size});
  return json{{"stars", r.stars},   {"features", r.features}, {"coverage", r.coverage}, {"hint", r.hint},
              {"width", r.width},   {"height", r.height},     {"points", points}};
}

json targetJson(const TargetInfo& t) {
  return json{{"id", t.id},
              {"name", t.name},
              {"metadata", nullable(t.metadata)},
              {"widthM", t.widthM ? json(*t.widthM) : json(nullptr)},
              {"width", t.width},
              {"height", t.height},
              {"rating", t.rating},
              {"createdOn", t.createdOn},
              {"updatedOn", t.updatedOn}};
}

std::vector<std::uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

std::optional<double> parseWidth(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  double cm = std::strtod(text.c_str(), &end);
  // The number must fill the whole text: "21" gives 0.21 metres, "21cm" is refused. Writing !(cm >
  // 0) instead of cm <= 0 also refuses "nan", and the upper bound refuses "inf".
  if (end != text.c_str() + text.size() || !(cm > 0) || cm > 10000) {
    throw Refusal{400, "the printed width is a number of centimetres above 0"};
  }
  return cm / 100.0;
}

}  // namespace

void Studio::Impl::targetsApi(const httplib::Request& req, httplib::Response& res,
                              const std::vector<std::string>& parts, const Session& who) {
  const std::string& m = req.method;
  // Hides the member of the same name: in this method `store` is the recognition backend, not the
  // studio's tables.
  TargetBackend& store = targets();
  // Fetches and checks the uploaded picture for both rating and adding; it refuses by throwing, so
  // callers get usable bytes or nothing.
  auto picture = [&]() {
    if (!req.is_multipart_form_data() || !req.has_file("image")) {
      throw Refusal{400, "send the picture as multipart/form-data in the field \"image\""};
    }
    auto file = req.get_file_value("image");
    auto name = safeFileName(file.filename);
    auto kind = name ? kindOfName(*name) : std::nullopt;
    // An empty optional is unequal to image, so an unusable file name is refused here too, and
    // *name below always holds a value.
    if (kind != ContentKind::image) throw Refusal{415, "a target is a PNG or JPEG picture"};
    std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(file.content.data()), file.content.size());
    std::string why = checkContent(ContentKind::image, bytes, *name);
    if (!why.empty()) throw Refusal{422, why};
    return bytesOf(file.content);
  };
  // A missing field reads as an empty text, so the callers need not tell the two apart.
  auto field = [&](const char* name) { return req.has_file(name) ? req.get_file_value(name).content : std::string(); };

  if (parts.size() == 3 && parts[2] == "rate" && m == "POST") {
    try {
      // A Refusal thrown by picture() passes the catch below and keeps its own status; a
      // std::runtime_error from the backend becomes a 422.
      return replyJson(res, 200, ratingJson(store.rate(picture())));
    } catch (const std::runtime_error& e) {
      throw Refusal{422, e.what()};
    }
  }
  if (parts.size() == 2 && m == "GET") {
    json items = json::array();
    for (const auto& t : store.list()) items.push_back(targetJson(t));
    return replyJson(res, 200, json{{"targets", items}});
  }
  if (parts.size() == 2 && m == "POST") {
    auto bytes = picture();
    std::string name = field("name");
    if (name.empty() || name.size() > 64) throw Refusal{400, "a target needs a name of 1 to 64 characters"};
    for (unsigned char c : name) {
      // Bytes from 0x80 up pass, so names in UTF-8 are accepted.
      if (c < 0x20 || c == 0x7f) throw Refusal{400, "the name holds control characters"};
    }
    auto width = parseWidth(field("widthCm"));
    std::optional<std::string> record;
    // An empty record is left out without a check. Otherwise errors stop the request and come back
    // with the full check, while warnings do not stop it.
    if (std::string text = field("metadata"); !text.empty()) {
      RecordCheck check = checkRecord(text);
      if (!check.ok()) return replyJson(res, 422, json{{"error", "the record has errors"}, {"check", checkJson(check)}});
      record = text;
    }
    AddedTarget added;
    try {
      // No id is passed here, and the one the backend chose comes back in added.id; a restore
      // passes the old id instead.
      added = store.add(bytes, name, record, width, std::nullopt);
    } catch (const std::runtime_error& e) {
      throw Refusal{422, e.what()};
    }
    if (!added.added) throw Refusal{409, added.error};
    audit(who, "added target", added.id + " \"" + name + "\"");
    auto info = store.get(added.id);
    // If the target cannot be read back, the reply still names its id.
    json reply = info ? targetJson(*info) : json{{"id", added.id}};
    reply["ratingDetail"] = ratingJson(added.rating);
    return replyJson(res, 201, reply);
  }
  if (parts.size() < 3) throw Refusal{404, "not found"};
  const std::string& id = parts[2];
  if (parts.size() == 4 && parts[3] == "restore" && m == "POST") {
    std::optional<RemovedTarget> removed;
    {
      std::lock_guard lock(trashMutex);
      auto it = std::find_if(removedTargets.begin(), removedTargets.end(), [&](const RemovedTarget& r) { return r.info.id == id; });
      if (it != removedTargets.end()) {
        // Moved out under the lock, so the picture is not copied and a second restore at the same
        // time finds nothing.
        removed = std::move(*it);
        removedTargets.erase(it);
      }
    }
    if (!removed) throw Refusal{404, "nothing to restore for this target"};
    if (store.get(id)) throw Refusal{409, "the target exists"};
    AddedTarget added;
    try {
      // Adds the target anew from the kept picture, name, record and width under its old id.
      added = store.add(removed->picture, removed->info.name, removed->info.metadata, removed->info.widthM, id);
    } catch (const std::runtime_error& e) {
      throw Refusal{422, e.what()};
    }
    if (!added.added) throw Refusal{409, added.error};
    audit(who, "restored target", id + " \"" + removed->info.name + "\"");
    auto back = store.get(id);
    return replyJson(res, 200, back ? targetJson(*back) : json{{"id", id}});
  }
  // The routes from here on need an existing target, and some use `info` for the audit text or for
  // undo.
  auto info = store.get(id);
  if (!info) throw Refusal{404, "no such target"};
  if (parts.size() == 3 && m == "GET") return replyJson(res, 200, targetJson(*info));
  if (parts.size() == 3 && m == "DELETE") {
    // Has to be fetched before the removal, for the undo list.
    auto picture = store.image(id);
    if (!store.remove(id)) throw Refusal{404, "no such target"};
    {
      std::lock_guard lock(trashMutex);
      // Drops an older entry for this id, so that a restore finds the latest state.
      std::erase_if(removedTargets, [&](const RemovedTarget& r) { return r.info.id == id; });
      removedTargets.push_back({*info, std::move(picture)});
      std::size_t held = 0;
      for (const auto& r : removedTargets) held += r.picture.size();
      // The oldest entries go first: pictures of 30, 30 and 20 MiB make 80, so the first is
      // dropped and 50 stay. The newest entry is kept even when it alone is over the budget.
      while (removedTargets.size() > 1 && held > kRemovedTargetBytes) {
        held -= removedTargets.front().picture.size();
        removedTargets.pop_front();
      }
    }
    audit(who, "removed target", id + " \"" + info->name + "\"");
    return replyJson(res, 200, json{{"removed", id}});
  }
  if (parts.size() == 4 && parts[3] == "image" && m == "GET") {
    auto bytes = store.image(id);
    // PNG files begin with the byte 0x89 and "P". Everything else is sent as JPEG, the other
    // format a target picture may have.
    bool png = bytes.size() > 4 && bytes[0] == 0x89 && bytes[1] == 'P';
    res.status = 200;
    res.set_content(std::string(bytes.begin(), bytes.end()), png ? "image/png" : "image/jpeg");
    return;
  }
  if (parts.size() == 4 && parts[3] == "rating" && m == "GET") {
    try {
      // Rated afresh from the stored picture on each request.
      return replyJson(res, 200, ratingJson(store.rate(store.image(id))));
    } catch (const std::runtime_error& e) {
      throw Refusal{422, e.what()};
    }
  }
  if (parts.size() == 4 && parts[3] == "metadata" && m == "PUT") {
    json body = bodyJson(req);
    if (!body.contains("metadata") || !body["metadata"].is_string()) throw Refusal{400, "\"metadata\" must be the record's text"};
    std::string text = body["metadata"].get<std::string>();
    // An empty text goes through the check here, unlike when a target is added.
    RecordCheck check = checkRecord(text);
    if (!check.ok()) return replyJson(res, 422, json{{"error", "the record has errors"}, {"check", checkJson(check)}});
    if (!store.setMetadata(id, text)) throw Refusal{404, "no such target"};
    audit(who, "changed target record", id + " \"" + info->name + "\"");
    return replyJson(res, 200, targetJson(*store.get(id)));
  }
  throw Refusal{404, "not found"};
}

// A year and a day: last year's campaign next to this one's.
constexpr int kMaxScanDays = 366;

void Studio::Impl::scansApi(const httplib::Request& req, httplib::Response& res) {
  TargetBackend& store = targets();
  std::int64_t t = now();
  std::string to = req.has_param("to") ? req.get_param_value("to") : utcDay(t);
  // 29 days back plus today gives a default range of 30 days.
  std::string from = req.has_param("from") ? req.get_param_value("from") : utcDay(t - 29 * 86400);
  auto fromStart = dayStart(from);
  auto toStart = dayStart(to);
  if (!fromStart || !toStart) throw Refusal{400, "days are written YYYY-MM-DD and name a day of the calendar"};
  if (*fromStart > *toStart) throw Refusal{400, "the first day comes after the last"};
  // Compares the starts of the two days: 2025-01-01 to 2026-01-01 is 365 days apart and passes.
  if (*toStart - *fromStart > kMaxScanDays * std::int64_t{86400}) {
    throw Refusal{400, "a range of scans spans at most " + std::to_string(kMaxScanDays) + " days"};
  }
  json names = json::object();
  // Holds the targets the backend lists now, so a count for a target that is not among them comes
  // without a name.
  for (const auto& target : store.list()) names[target.id] = target.name;
  json rows = json::array();
  for (const auto& c : store.counts(from, to)) {
    rows.push_back({{"day", c.day}, {"targetId", c.targetId}, {"queries", c.queries}, {"results", c.results}});
  }
  replyJson(res, 200, json{{"from", from}, {"to", to}, {"names", names}, {"counts", rows}});
}

// ---- the public face ----------------------------------------------------------------------------

Studio::Studio(Database& db, StudioOptions options) : impl_(std::make_unique<Impl>(db, std::move(options))) {}
// Defined here, where Impl is complete, because the unique_ptr has to be able to delete it.
Studio::~Studio() = default;

// Callers use this to decide whether a request belongs to handle. With an empty base path
// "/studio" and "/studio/api" belong, while "/studios" does not, because the next character must
// be "/".
bool Studio::owns(std::string_view path) const {
  const std::string& p = impl_->prefix;
  return path == p || (startsWith(path, p) && path.size() > p.size() && path[p.size()] == '/');
}

void Studio::handle(const httplib::Request& req, httplib::Response& res) { impl_->handle(req, res); }

// Unusable input throws, while a taken name returns false, so the caller can tell the two apart.
bool addUser(Database& db, const std::string& name, const std::string& password) {
  if (!isValidUserName(name)) {
    throw std::invalid_argument("a name is 1 to 64 letters, digits, '.', '_', '-' or '@'");
  }
  if (password.empty()) throw std::invalid_argument("the password is empty");
  Store store(db);
  // Spares the slow hash when the name is taken. If someone else adds the name in between, the
  // insert below returns false as well.
  if (store.findUser(name)) return false;
  return store.addUser(name, hashPassword(password));
}

}  // namespace server::studio
