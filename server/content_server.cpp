#include "server/content_server.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "server/content_files.h"
#include "server/form.h"
#include "server/http_guard.h"
#include "server/reco_service.h"
#include "reco/target_store.h"
#include "server/studio/reco_targets.h"
#include "server/studio/studio.h"

namespace server {
namespace {

using nlohmann::json;

constexpr std::size_t kMaxTokenLength = 4096;
constexpr std::size_t kChunk = 64 * 1024;

const char* kJson = "application/json";

void replyJson(httplib::Response& res, int status, const json& body) {
  res.status = status;
  res.set_content(body.dump(), kJson);
}

void replyError(httplib::Response& res, int status, const std::string& error) {
  replyJson(res, status, json{{"error", error}});
}

const char* errorName(int status) {
  switch (status) {
    case 400: return "bad request";
    case 403: return "forbidden";
    case 404: return "not found";
    case 405: return "method not allowed";
    case 413: return "payload too large";
    case 500: return "internal error";
    default: return "error";
  }
}

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool isFormBody(const httplib::Request& req) {
  std::string type = req.get_header_value("Content-Type");
  for (auto& c : type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return startsWith(type, "application/x-www-form-urlencoded");
}

// Request paths in log lines: printable ASCII only and bounded, so a crafted path cannot forge
// or flood lines. Only the path is logged: never the query string or the body.
std::string printablePath(std::string_view path) {
  constexpr std::size_t kMax = 200;
  std::string out;
  for (unsigned char c : path.substr(0, kMax)) out += (c < 0x20 || c >= 0x7f) ? '?' : static_cast<char>(c);
  if (path.size() > kMax) out += "...";
  return out;
}

json nullable(const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); }

// The library slices every routed reply by the request's Range header, and its arithmetic
// breaks on ranges that start past the end or end before they start (it announces a huge
// Content-Length). Ranges are therefore settled here: dropped for every reply but a content
// file's, and checked against the file's size for that. The request object is the library's own
// mutable one, handed to handlers as const.
httplib::Ranges& rangesOf(const httplib::Request& req) { return const_cast<httplib::Request&>(req).ranges; }

// Turns a range into absolute [first, last] offsets, clamped to the file; false when it cannot be
// satisfied (the answer is then 416).
bool settleRange(httplib::Range& range, std::uintmax_t size) {
  if (size == 0) return false;
  const auto last = static_cast<ssize_t>(size) - 1;
  auto& [first, end] = range;
  if (first == -1) {  // "bytes=-N": the last N bytes
    if (end <= 0) return false;
    first = std::max<ssize_t>(0, last + 1 - end);
    end = last;
    return true;
  }
  if (end == -1 || end > last) end = last;
  return first <= end;
}

}  // namespace

struct ContentServer::Impl {
  ServerOptions options;
  std::string error;
  std::unique_ptr<Database> db;
  std::optional<std::filesystem::path> contentRoot;
  std::unique_ptr<RecoService> reco;
  std::unique_ptr<studio::Studio> studio;
  std::unique_ptr<GuardedServer> http;
  std::thread thread;
  std::atomic<bool> listenEnded{false};
  int port = 0;

  std::string apiPath(std::string_view endpoint) const { return options.basePath + std::string(endpoint); }
  std::string contentPrefix() const { return options.basePath + "/content/"; }

  void log(std::string_view line) const {
    if (options.log) {
      options.log(line);
    } else {
      std::fprintf(stderr, "qiro-server: %.*s\n", static_cast<int>(line.size()), line.data());
    }
  }

  void routes();
  void handlePost(const httplib::Request& req, const std::string& body, httplib::Response& res);
  void handleGet(const httplib::Request& req, httplib::Response& res);
  void serveContent(const httplib::Request& req, std::string_view relative, httplib::Response& res);
  bool authorised(const FormFields& fields) const {
    return secretMatches(formField(fields, "secretmessage"), options.secret);
  }
};

void ContentServer::Impl::routes() {
  http->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
    if (!startsWith(req.path, contentPrefix())) rangesOf(req).clear();
    return httplib::Server::HandlerResponse::Unhandled;
  });
  // The API's forms are read through a content reader: the library's own form reading stops at
  // 8 KiB, below the documented 64 KiB; the guard has already bounded the body by its route.
  std::string api;
  for (char c : options.basePath) {
    if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) api += '\\';
    api += c;
  }
  api += "/api/(version|push/register|annoucements/listann)";
  http->Post(api, [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
    std::string body;
    reader([&](const char* data, std::size_t size) {
      body.append(data, size);
      return body.size() <= options.limits.limitFor("POST", req.path).maxBodyBytes;
    });
    handlePost(req, body, res);
  });
  http->Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
    if (studio && studio->owns(req.path)) return studio->handle(req, res);
    handlePost(req, req.body, res);
  });
  // Also serves HEAD: the library answers it with the GET handler and drops the body.
  http->Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
    if (studio && studio->owns(req.path)) return studio->handle(req, res);
    handleGet(req, res);
  });
  auto studioOnly = [this](const httplib::Request& req, httplib::Response& res) {
    if (studio && studio->owns(req.path)) return studio->handle(req, res);
    replyError(res, 404, errorName(404));
  };
  http->Put(".*", studioOnly);
  http->Delete(".*", studioOnly);

  http->set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request& req, httplib::Response& res) {
    // Called for every status of 400 and above, also for replies a handler already filled in,
    // and for refusals before routing (413), where the Range header was not yet dropped.
    rangesOf(req).clear();
    if (!res.body.empty() || res.status == 416) return httplib::Server::HandlerResponse::Unhandled;
    replyError(res, res.status, errorName(res.status));
    return httplib::Server::HandlerResponse::Handled;
  }));
  http->set_exception_handler([this](const httplib::Request&, httplib::Response& res, std::exception_ptr ep) {
    std::string what = "unknown exception";
    try {
      std::rethrow_exception(ep);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
    log("error: " + what);
    replyError(res, 500, errorName(500));
  });
  http->set_logger([this](const httplib::Request& req, const httplib::Response& res) {
    log(req.method + " " + printablePath(req.path) + " " + std::to_string(res.status));
  });
}

void ContentServer::Impl::handlePost(const httplib::Request& req, const std::string& body, httplib::Response& res) {
  const std::string& path = req.path;
  if (reco && path == apiPath("/api/reco/query")) {
    RecoResponse r = reco->handle({.method = req.method,
                                   .path = req.path,
                                   .header = [&req](const char* name) { return req.get_header_value(name); },
                                   .body = req.body});
    for (const auto& [name, value] : r.headers) res.set_header(name, value);
    res.status = r.status;
    res.set_content(r.body, kJson);
    return;
  }
  bool version = path == apiPath("/api/version");
  bool push = path == apiPath("/api/push/register");
  bool feed = path == apiPath("/api/annoucements/listann");
  if (!version && !push && !feed) return replyError(res, 404, errorName(404));

  // Only the form body counts: a secret in the query string is not accepted.
  FormFields fields = isFormBody(req) ? parseForm(body) : FormFields{};
  if (!authorised(fields)) return replyError(res, 403, errorName(403));

  if (version) {
    json platforms = json::object();
    for (const auto& [platform, minimum] : db->versions()) platforms[platform] = minimum;
    // The app reads only "Android" and stalls without it; "0" lets every installed version pass.
    if (!platforms.contains("Android")) platforms["Android"] = "0";
    return replyJson(res, 200, json{{"message", {{"Version", platforms}}}});
  }

  if (push) {
    auto token = formField(fields, "device_token");
    auto platform = formField(fields, "platform");
    if (!token || token->empty() || token->size() > kMaxTokenLength) {
      return replyError(res, 400, "device_token missing or too long");
    }
    if (!platform || !isValidPlatformName(*platform)) return replyError(res, 400, "platform missing or invalid");
    db->registerPushToken(*token, *platform);
    return replyJson(res, 200, json{{"message", "registered"}});
  }

  json items = json::array();
  for (const auto& a : db->listAnnouncements()) {
    items.push_back(json{{"Annoucement",
                          {{"id", a.id},
                           {"title", nullable(a.title)},
                           {"content", nullable(a.content)},
                           {"thumbnail", nullable(a.thumbnail)},
                           {"contentImage", nullable(a.contentImage)},
                           {"created_on", a.createdOn},
                           {"published", a.published}}}});
  }
  replyJson(res, 200, json{{"message", {{"ann", items}}}});
}

void ContentServer::Impl::handleGet(const httplib::Request& req, httplib::Response& res) {
  const std::string prefix = contentPrefix();
  if (startsWith(req.path, prefix)) return serveContent(req, std::string_view(req.path).substr(prefix.size()), res);
  if (startsWith(req.path, options.basePath + "/api/")) {
    res.set_header("Allow", "POST");
    return replyError(res, 405, errorName(405));
  }
  replyError(res, 404, errorName(404));
}

void ContentServer::Impl::serveContent(const httplib::Request& req, std::string_view relative,
                                       httplib::Response& res) {
  httplib::Ranges& ranges = rangesOf(req);
  auto fail = [&](int status, const std::string& error) {
    ranges.clear();
    replyError(res, status, error);
  };
  if (!contentRoot) return fail(404, errorName(404));
  ContentFile file = resolveContentPath(*contentRoot, relative);
  switch (file.result) {
    case ContentLookup::found: break;
    case ContentLookup::notFound: return fail(404, errorName(404));
    case ContentLookup::badPath: return fail(400, "bad path");
    case ContentLookup::outside: return fail(403, errorName(403));
  }
  auto stream = std::make_shared<std::ifstream>(file.path, std::ios::binary);
  std::error_code ec;
  auto size = std::filesystem::file_size(file.path, ec);
  if (!*stream || ec) return fail(404, errorName(404));
  // Several ranges would be answered as multipart parts whose headers the library gets wrong
  // for streamed files; a full reply is a valid answer to any Range request.
  if (ranges.size() > 1) ranges.clear();
  if (!ranges.empty() && !settleRange(ranges.front(), size)) {
    ranges.clear();
    res.status = 416;
    res.set_header("Content-Range", "bytes */" + std::to_string(size));
    return;
  }

  res.set_header("X-Content-Type-Options", "nosniff");
  // Streamed in chunks, so large videos and bundles never sit in memory whole; the library
  // answers Range requests (video players seek with them) from the same provider.
  res.set_content_provider(
      static_cast<std::size_t>(size), contentTypeFor(file.path),
      [stream](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        char buffer[kChunk];
        stream->clear();
        stream->seekg(static_cast<std::streamoff>(offset));
        std::size_t n = std::min(length, kChunk);
        stream->read(buffer, static_cast<std::streamsize>(n));
        auto got = static_cast<std::size_t>(stream->gcount());
        if (got == 0) return false;  // the file shrank under us: end the connection
        return sink.write(buffer, got);
      });
}

ContentServer::ContentServer(ServerOptions options) : impl_(std::make_unique<Impl>()) {
  while (!options.basePath.empty() && options.basePath.back() == '/') options.basePath.pop_back();
  impl_->options = std::move(options);
}

ContentServer::~ContentServer() { stop(); }

bool ContentServer::start() {
  Impl& s = *impl_;
  if (s.http) return true;
  s.error.clear();
  const ServerOptions& o = s.options;
  if (o.secret.empty()) {
    s.error = "no shared secret configured";
    return false;
  }
  if (!o.basePath.empty() && o.basePath.front() != '/') {
    s.error = "base path must start with '/'";
    return false;
  }
  if (o.dbPath.empty()) {
    s.error = "no database file given";
    return false;
  }
  s.contentRoot.reset();
  if (!o.contentDir.empty()) {
    std::error_code ec;
    auto root = std::filesystem::canonical(o.contentDir, ec);
    if (ec || !std::filesystem::is_directory(root, ec)) {
      s.error = "content folder " + o.contentDir + " does not exist or is no folder";
      return false;
    }
    s.contentRoot = root;
  }
  try {
    s.db = Database::open(o.dbPath);
  } catch (const DatabaseError& e) {
    s.error = e.what();
    return false;
  }

  s.reco.reset();
  if (!o.targetsDir.empty()) {
    try {
      s.reco = std::make_unique<RecoService>(RecoServiceOptions{.targetsDir = o.targetsDir,
                                                                .ratePerSecond = o.recoRatePerSecond,
                                                                .burst = o.recoBurst,
                                                                .log = [&s](std::string_view line) { s.log(line); }});
    } catch (const std::exception& e) {
      s.error = std::string("target folder ") + o.targetsDir + ": " + e.what();
      s.db.reset();
      return false;
    }
  }

  if (o.studio) {
    studio::StudioOptions so;
    so.basePath = o.basePath;
    if (s.contentRoot) so.contentRoot = *s.contentRoot;
    so.publicUrl = [this] { return impl_->options.publicUrl.empty() ? baseUrl() : impl_->options.publicUrl; };
    so.maxUploadBytes = o.studioMaxUploadBytes;
    so.secureCookies = o.studioSecureCookies;
    so.targets = o.studioTargets;
    if (!so.targets && !o.targetsDir.empty()) {
      try {
        so.targets = studio::openRecoTargets(o.targetsDir);
      } catch (const std::exception& e) {
        s.error = std::string("target folder ") + o.targetsDir + ": " + e.what();
        s.db.reset();
        s.reco.reset();
        return false;
      }
    }
    so.now = o.studioClock;
    so.log = [&s](std::string_view line) { s.log(line); };
    s.studio = std::make_unique<studio::Studio>(*s.db, std::move(so));
  }

  HttpLimits limits = o.limits;
  // Query pictures are larger than the forms: their route gets its own body limit.
  if (s.reco) limits.routes.push_back({"POST", s.apiPath("/api/reco/query"), kMaxQueryBytes, 30});
  if (s.studio) {
    // The studio's uploads take large bodies and the time to send them; every other studio
    // route keeps the default limit (the longer prefixes win over the upload routes').
    for (const char* upload : {"/studio/api/content", "/studio/api/targets"}) {
      limits.routes.push_back({"POST", o.basePath + upload, o.studioMaxUploadBytes, 300.0});
      limits.routes.push_back({"POST", o.basePath + upload + "/", limits.maxBodyBytes, limits.readTimeoutSec});
    }
    limits.routes.push_back({"POST", o.basePath + "/studio/api/targets/rate", o.studioMaxUploadBytes, 300.0});
  }
  s.http = std::make_unique<GuardedServer>(limits, [&s](std::string_view line) { s.log(line); });
  // The library's default adds SO_REUSEPORT, with which a second server on a taken port would
  // start silently and share its connections; address reuse alone allows quick restarts.
  s.http->set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  s.routes();

  int port = o.port;
  bool bound = port == 0 ? (port = s.http->bind_to_any_port(o.host)) > 0 : s.http->bind_to_port(o.host, port);
  if (!bound) {
    s.error = "cannot listen on " + o.host + ":" + std::to_string(o.port);
    s.http.reset();
    s.studio.reset();
    s.db.reset();
    s.reco.reset();
    return false;
  }
  s.http->applyBacklog();
  s.port = port;
  s.listenEnded = false;
  s.thread = std::thread([&s] {
    s.http->listen_after_bind();
    s.listenEnded = true;
  });
  // stop() only takes effect once the accept loop runs; wait for it so stop() never misses it.
  while (!s.http->is_running() && !s.listenEnded) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (!s.http->is_running()) {
    s.thread.join();
    s.error = "server loop ended at start";
    s.http.reset();
    s.studio.reset();
    s.db.reset();
    s.port = 0;
    return false;
  }
  return true;
}

const std::string& ContentServer::error() const { return impl_->error; }

bool ContentServer::running() const { return impl_->http && impl_->http->is_running(); }

int ContentServer::port() const { return impl_->port; }

std::string ContentServer::baseUrl() const {
  const std::string& host = impl_->options.host;
  std::string shown = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return "http://" + shown + ":" + std::to_string(impl_->port) + impl_->options.basePath;
}

Database& ContentServer::database() {
  if (!impl_->db) throw DatabaseError("content server is not running");
  return *impl_->db;
}

void ContentServer::stop() {
  Impl& s = *impl_;
  if (!s.http) return;
  s.http->stop();
  if (s.thread.joinable()) s.thread.join();
  s.http.reset();
  s.studio.reset();
  s.db.reset();
  s.reco.reset();
  s.port = 0;
}

}  // namespace server
