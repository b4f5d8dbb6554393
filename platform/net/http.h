// The engine's HTTP client: form POST and GET whose transfers advance once per frame on the main thread.
//
//   platform::http::Request request = platform::http::post(url, {{"secretmessage", secret}});
//   co_await request;                         // a frame task resumes once request.isDone()
//   if (request.failed()) platform::log::warning(request.error());
//   else use(request.text());
//
//   platform::http::Client::current().poll();  // the engine, once per frame
//
// Contents: Form and encodeForm; Body (a raw POST body with its own headers); Request (a handle
// on one transfer); Client (the transfers of the process, polled by the engine); post() and get()
// on the current client.
//
// Rules:
// - Everything runs on one thread. Transfers move only inside poll(); there is no thread of our own
//   (name resolution may use the transfer library's own resolver thread).
// - A request has failed when the connection or transfer failed or the status is 400 or above;
//   error() then holds a readable text ("HTTP/1.1 404 Not Found", "Connection refused ...").
//   Every other status is an answer. The body of a failed answer stays readable.
// - Only http:// and https:// are fetched; TLS certificates and host names are verified against
//   the system's CA bundle. Redirects are followed (at most Client::maxRedirects), never to
//   another scheme. file:// is refused unless the client allows it, and then for GET only.
// - No time limit unless Limits (or setTimeout()) give one; limits count on the client's clock:
//   connecting, the first byte of the answer, a stall without bytes, the whole request.
// - Bodies are kept in memory up to the request's limit (else Client::maxBodyBytes()); the
//   transfer is cut the moment the body passes it, also when the server announced less.
// - limitsFor(Use) gives the limits of each kind of request; the times come from the settings.
// - Every request sent writes the trace line "http METHOD URL", every finished one
//   "http-done STATUS URL" (STATUS 0 without an answer). URLs in the trace and the log lose their
//   query, fragment and user credentials; form bodies are never written anywhere.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace platform::http {

// Form fields in the order they are sent.
using Form = std::vector<std::pair<std::string, std::string>>;

// application/x-www-form-urlencoded: "name=value" pairs joined by "&", in the given order. Names
// and values are taken as bytes: A-Z a-z 0-9 - _ . ~ stay, a space becomes "+", every other byte
// (reserved ones such as "*", "&", "=", "+", "%", non-ASCII, control) becomes "%" and two
// upper-case hex digits.
std::string encodeForm(const Form& form);

// What one request may cost. A zero field sets no limit (the body: the client's maxBodyBytes()).
struct Limits {
  std::uint64_t maxBodyBytes = 0;
  double connectSec = 0.0;    // until the connection stands, TLS included
  double firstByteSec = 0.0;  // from sending until the first byte of the answer
  double stallSec = 0.0;      // the longest gap without a received byte once the answer began
  double totalSec = 0.0;      // the whole request
};

// A POST body other than a form (a picture, a JSON document), with headers of its own. Header
// values go to the server only: never to the trace or the log, so they may carry signatures.
// A name or value with a line break (or a name with ':') refuses the request.
struct Body {
  std::string bytes;
  std::string contentType = "application/octet-stream";
  std::vector<std::pair<std::string, std::string>> headers = {};
};

// The kinds of request the app makes, each with its own body limit.
enum class Use {
  json,     // small replies: version check, registration, feed, geocoding (512 KiB)
  picture,  // thumbnails, content images (16 MiB)
  bundle,   // content bundles (128 MiB)
  video,    // video files (128 MiB)
};
// The limits of a use. Times from the settings "netConnectSec" (default 10), "netFirstByteSec"
// (20), "netStallSec" (20) and the whole request "netTotalSec" (60; bundles and videos
// "netContentTotalSec", 900); a value <= 0 turns that limit off. Bundles and videos wait for the
// first byte and between bytes "contentStallSec" (20) instead. announcedBytes > 0 (a record's
// "fileSize") lowers the body limit to it.
Limits limitsFor(Use use, std::uint64_t announcedBytes = 0);
// The setting "contentStallSec" (default 20; <= 0 none): how long a content download may go
// without a byte before it fails.
double contentStallSeconds();

namespace detail {
struct RequestState;
}

// A cheap, copyable handle on one transfer. Copies share the transfer; when the last handle of a
// request that has not finished goes away, the transfer is aborted and its connection closed.
// A default-constructed handle is done and failed ("no request").
class Request {
 public:
  Request();

  bool isDone() const;
  // Download progress 0..1: 0 at creation, the share of an announced body received so far, 1 once
  // an answer has arrived completely.
  float progress() const;
  // Body bytes of the answer received so far, and the length it announced (0: none announced).
  std::uint64_t bytesReceived() const;
  std::uint64_t bytesExpected() const;
  // Empty while running and after a successful answer; see the failure rule above.
  const std::string& error() const;
  bool failed() const { return !error().empty(); }
  // The HTTP status of the (last) answer; 0 while there is none. A successful file:// read is 200.
  long status() const;
  // The request failed because a time limit ran out (connect, first byte, stall or whole).
  bool timedOut() const;
  const std::vector<std::uint8_t>& bytes() const;
  // The body moved out, for work that keeps it (no handle of the request sees it afterwards).
  std::vector<std::uint8_t> takeBytes();
  std::string text() const;
  const std::string& url() const;
  const std::string& method() const;

  // A time limit in seconds from the moment the request was sent; <= 0 removes it. When it runs
  // out the request fails with "timed out after N s". Has no effect once the request is done.
  void setTimeout(double seconds);
  // Replaces the request's limits; the times count from when it was sent. Has no effect once done.
  // Failures: "connect timed out after N s", "no answer within N s", "stalled for N s",
  // "timed out after N s", "body larger than the limit of N bytes".
  void setLimits(const Limits& limits);
  // Aborts the transfer if it still runs (the request becomes done and failed: "request
  // disposed") and releases the body for every handle.
  void dispose();

 private:
  friend class Client;
  explicit Request(std::shared_ptr<detail::RequestState> state);
  std::shared_ptr<detail::RequestState> state_;
};

// A set of running transfers. Each engine has its own (a service of the engine, created on first
// use): Client::current() is the current engine's, which the app polls every frame; a tool or a
// test without an engine makes its own client. Main thread only: the recognition client's worker
// and the bundle worker never send; what they need is fetched on the frame thread.
class Client {
 public:
  static constexpr std::uint64_t defaultMaxBodyBytes = 512ull * 1024 * 1024;
  static constexpr long maxRedirects = 5;

  Client();
  ~Client();  // aborts what still runs (those requests fail with "HTTP client shut down")
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // The current engine's client (Engine::current(); throws without an engine).
  static Client& current();

  Request post(std::string url, const Form& form);
  Request get(std::string url);
  Request post(std::string url, const Form& form, const Limits& limits);
  Request get(std::string url, const Limits& limits);
  Request post(std::string url, Body body, const Limits& limits);

  // Advances every transfer without waiting and completes the finished ones.
  void poll();
  bool idle() const;  // no transfer running

  // For tests and tools only: polls until the request is done or maxSeconds of real time passed,
  // waiting on the sockets between polls.
  void pollUntilDone(const Request& request, double maxSeconds);

  // For a virtual clock that must not race ahead of real servers: waits on the sockets (real
  // time, at most maxSeconds) until a running transfer finishes; returns at once when none runs.
  void waitForActivity(double maxSeconds);

  // The clock that time limits count on, in seconds; the default is a monotonic real-time clock.
  // Set it before sending: a running request keeps the send time read from the old clock.
  void setClock(std::function<double()> clock);
  void setMaxBodyBytes(std::uint64_t bytes);
  std::uint64_t maxBodyBytes() const;
  // Lets GET read file:// URLs (local content); off by default, because URLs arrive from
  // metadata records and feeds.
  void setFileUrlsAllowed(bool allowed);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// On Client::current().
Request post(std::string url, const Form& form);
Request get(std::string url);
Request post(std::string url, const Form& form, const Limits& limits);
Request get(std::string url, const Limits& limits);
Request post(std::string url, Body body, const Limits& limits);

}  // namespace platform::http
