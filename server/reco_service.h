// The recognition service behind POST <base>/api/reco/query: signed requests from client keys,
// limits, a per-key rate limit, and the query against the target folder.
//
//   server::RecoService reco({.targetsDir = "targets/"});
//   server::RecoResponse r = reco.handle({.method = "POST", .path = req.path, .header = get, .body = req.body});
//
// A request carries X-Qiro-Key (key id), X-Qiro-Date (an HTTP date within 15 minutes of the
// server's clock) and X-Qiro-Signature: hex HMAC-SHA256 with the key's secret of
// METHOD "\n" PATH "\n" DATE "\n" hex(SHA-256(body)). Answers: 200 with the reply JSON, 401
// (key, date or signature), 413 (body above 2 MB), 415 (not JPEG/PNG), 400 (does not decode
// or larger than 4096 px a side), 429 (the key's rate). Errors are {"error": TEXT}.
// Secrets and signatures never reach the log.
#pragma once

#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace server {

struct RecoServiceOptions {
  std::string targetsDir = {};
  double ratePerSecond = 10;  // per key, sustained
  double burst = 20;          // per key, at once
  // Wall clock for the date check and the rate limit; unset: the system's.
  std::function<double()> clock = {};
  std::function<void(std::string_view)> log = {};
};

struct RecoRequest {
  std::string method = {};
  std::string path = {};  // as sent, without the query string
  std::function<std::string(const char* name)> header = {};
  const std::string& body;
};

struct RecoResponse {
  int status = 200;
  std::string body = {};
  std::vector<std::pair<std::string, std::string>> headers = {};
};

constexpr std::size_t kMaxQueryBytes = 2 * 1024 * 1024;
constexpr double kDateSkewSeconds = 15 * 60;

class RecoService {
 public:
  // Opens the folder (creating it when missing). Throws reco::StoreError.
  explicit RecoService(RecoServiceOptions options);
  ~RecoService();
  RecoService(const RecoService&) = delete;
  RecoService& operator=(const RecoService&) = delete;

  RecoResponse handle(const RecoRequest& request);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace server
