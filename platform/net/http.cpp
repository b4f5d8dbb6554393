/*
 * Runs HTTP transfers on one curl multi handle without a thread of its own: bytes move only while
 * poll() runs. Client::Impl::start checks the request, sets up a curl handle and returns a Request
 * that shares a RequestState with its copies. During poll() curl's callbacks fill that state, then
 * finished and expired transfers go through finish(), which records the outcome and calls detach()
 * to free the curl side. The client lists running states by raw pointer only, so dropping the last
 * Request aborts its transfer. Nothing here locks, so a client and its requests belong to one
 * thread.
 */
#include "platform/net/http.h"
#include "platform/text/utf8.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string_view>
#include <utility>

#include "platform/runtime/engine.h"
#include "platform/runtime/log.h"
#include "platform/runtime/settings.h"
#include "platform/runtime/trace.h"
#include "platform/runtime/trace_kinds.h"

namespace platform::http {

namespace detail {

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct MultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlTextDeleter {
  void operator()(char* text) const { curl_free(text); }
};

// Everything about one request, shared by its Request copies. Curl holds raw pointers to this
// object and into its url, body and curlError, so it must stay at one address until detach() has
// run.
struct RequestState {
  std::string method;
  std::string url;
  std::string shownUrl;  // what the trace and the log may carry
  std::string body;      // the POST body; curl reads it in place while the transfer runs
  std::string contentType = "application/x-www-form-urlencoded";
  std::vector<std::string> extraHeaders;  // "Name: value"; never logged
  bool fileUrl = false;
  bool timedOut = false;

  bool done = false;
  float progress = 0.0f;
  std::uint64_t received = 0;  // body bytes of the current answer so far
  std::uint64_t expected = 0;  // its announced length; 0 when none was announced
  std::string error;
  long status = 0;
  std::vector<std::uint8_t> bytes;

  // Seconds on the client's clock, as is lastByteAt; the limits in expiry() are measured from
  // these two.
  double sentAt = 0.0;
  double timeout = 0.0;  // <= 0: none
  Limits limits;
  // Once true it stays true, so expiry() stops asking curl about the connection.
  bool connected = false;
  bool answered = false;   // a byte of the answer arrived
  double lastByteAt = 0.0;
  std::function<double()>* clock = nullptr;  // the owner's, while the transfer runs
  std::uint64_t maxBody = 0;
  // Set by onBody or onProgress when they abort, so that finish() can name the size limit instead
  // of curl's general abort message.
  bool tooLarge = false;
  std::string statusLine;
  // Curl writes its detailed message here while the handle lives; it stays empty when curl has
  // nothing to add, and finish() then uses the general text for the code.
  char curlError[CURL_ERROR_SIZE] = {};

  std::unique_ptr<CURL, EasyDeleter> easy;
  std::unique_ptr<curl_slist, ListDeleter> headers;
  Client::Impl* owner = nullptr;  // set while the transfer runs

  ~RequestState();
};

}  // namespace detail

namespace {

using detail::RequestState;

// Texts from the network or from curl go into log lines; keep them on one printable line.
std::string printable(std::string_view text, std::size_t limit = 300) {
  std::string out;
  // The unsigned type matters: with a signed char, bytes of 0x80 and above would be negative, pass
  // the test for control characters and turn into question marks.
  for (unsigned char c : text::utf8Clip(text, limit)) out += (c < 0x20 || c == 0x7f) ? '?' : static_cast<char>(c);
  if (text.size() > limit) out += "...";
  return out;
}

// The URL as the trace and the log show it: without credentials, query and fragment, and with
// every byte that could break a trace line escaped.
std::string shownUrl(std::string_view url) {
  std::string s(url);
  auto schemeEnd = s.find("://");
  if (schemeEnd != std::string::npos) {
    auto authorityStart = schemeEnd + 3;
    auto authorityEnd = s.find_first_of("/?#", authorityStart);
    if (authorityEnd == std::string::npos) authorityEnd = s.size();
    // The search is limited to the authority, so an @ in the path is left alone, and it takes the
    // last one, so a password that itself contains an @ is removed whole.
    auto at = std::string_view(s).substr(authorityStart, authorityEnd - authorityStart).rfind('@');
    if (at != std::string_view::npos) s.erase(authorityStart, at + 1);
  }
  s = platform::log::redactUrl(s);
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    // A space (0x20) becomes %20 and each byte of a UTF-8 character gets its own escape. A percent
    // sign passes unchanged, so escapes already in the URL are not doubled.
    if (c <= 0x20 || c >= 0x7f) {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Changes ASCII letters only, so the result does not depend on the process locale.
std::string lowerAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// The scheme of a well-formed URL, or the reason why it is not one.
bool parseScheme(const std::string& url, std::string& scheme, std::string& problem) {
  // c_str() below would end at the NUL, and curl would then judge a shorter URL than the one
  // stored in the request.
  if (url.find('\0') != std::string::npos) {
    problem = "malformed URL (NUL byte)";
    return false;
  }
  std::unique_ptr<CURLU, detail::UrlDeleter> handle(curl_url());
  if (!handle) {
    problem = "out of memory";
    return false;
  }
  // The flag lets curl parse schemes it does not support, so start() can refuse them by name
  // rather than as malformed.
  CURLUcode rc = curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) {
    problem = std::string("malformed URL (") + curl_url_strerror(rc) + ")";
    return false;
  }
  char* part = nullptr;
  rc = curl_url_get(handle.get(), CURLUPART_SCHEME, &part, 0);
  // The text is allocated by curl and must be released with curl_free; taking ownership before the
  // check covers the early return as well.
  std::unique_ptr<char, detail::CurlTextDeleter> owned(part);
  if (rc != CURLUE_OK || !part) {
    problem = "malformed URL (no scheme)";
    return false;
  }
  scheme = lowerAscii(part);
  return true;
}

// %g drops trailing zeros: 20.0 is shown as "20" and 0.5 as "0.5".
std::string formatSeconds(double seconds) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%g", seconds);
  return buffer;
}

// Called for header and body bytes alike, so slowly arriving headers also hold off the stall
// limit.
void noteBytes(RequestState& state) {
  state.answered = true;
  if (state.clock && *state.clock) state.lastByteAt = (*state.clock)();
}

// Curl's write callback. Returning anything but the length fails the transfer; the limit is tested
// before the bytes are stored, so the body never exceeds maxBody.
std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto& state = *static_cast<RequestState*>(user);
  std::size_t length = size * count;
  noteBytes(state);
  if (state.bytes.size() + length > state.maxBody) {
    state.tooLarge = true;
    return CURL_WRITEFUNC_ERROR;
  }
  // Grown by half at a time up to 8 MiB; past that the buffer is reserved at the limit at once.
  // The memory of a reservation is only taken as the body fills it, so a large body costs what
  // arrived, and no later move to a bigger buffer holds it twice.
  std::size_t needed = state.bytes.size() + length;
  if (needed > state.bytes.capacity()) {
    constexpr std::size_t kGrowInSteps = std::size_t{8} << 20;
    std::size_t grown = std::max(needed, state.bytes.capacity() + state.bytes.capacity() / 2);
    // With a limit of 128 MiB, a full 6 MiB buffer would grow to 9 MiB, which is past 8, so all
    // 128 MiB are reserved at once. Limits above 1 GiB keep growing by half instead.
    if (grown > kGrowInSteps && state.maxBody <= (std::uint64_t{1} << 30)) grown = static_cast<std::size_t>(state.maxBody);
    // Reserves at least 16 KiB, to spare small bodies several moves, but not more than the limit.
    // needed was checked against that limit above, so the insert still fits.
    state.bytes.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(std::max<std::size_t>(grown, 16 * 1024), state.maxBody)));
  }
  state.bytes.insert(state.bytes.end(), data, data + length);
  return length;
}

// Curl calls this once per header line, with the status line first and no terminating NUL, hence
// the view with an explicit length.
std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto& state = *static_cast<RequestState*>(user);
  std::size_t length = size * count;
  noteBytes(state);
  std::string_view line(data, length);
  if (line.starts_with("HTTP/")) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == ' ')) {
      line.remove_suffix(1);
    }
    // Each answer of a redirect chain starts anew; the last one is the request's answer.
    state.statusLine = printable(line, 200);
  }
  return length;
}

// Curl calls this regularly during a transfer, also when no data moves. A nonzero return aborts
// with CURLE_ABORTED_BY_CALLBACK.
int onProgress(void* user, curl_off_t downloadTotal, curl_off_t downloaded, curl_off_t, curl_off_t) {
  auto& state = *static_cast<RequestState*>(user);
  // An announced length past the limit ends the transfer before its body arrives.
  if (downloadTotal > 0 && static_cast<std::uint64_t>(downloadTotal) > state.maxBody) {
    state.tooLarge = true;
    return 1;
  }
  state.received = downloaded > 0 ? static_cast<std::uint64_t>(downloaded) : 0;
  state.expected = downloadTotal > 0 ? static_cast<std::uint64_t>(downloadTotal) : 0;
  // Without an announced length the share is unknown, so progress keeps its value until finish()
  // sets it to 1 on success.
  if (downloadTotal > 0) {
    double share = static_cast<double>(downloaded) / static_cast<double>(downloadTotal);
    state.progress = static_cast<float>(std::clamp(share, 0.0, 1.0));
  }
  return 0;
}

const std::string& noRequestText() {
  static const std::string text = "no request";
  return text;
}

// curl_global_init has to come before other curl use and is not thread-safe in every build, so the
// first Impl makes the call and later ones wait for it or skip it.
void initCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

// Encodes as application/x-www-form-urlencoded, keeping the order of the form: the pair "q" and "a
// b&c" becomes "q=a+b%26c". An empty form gives an empty body.
std::string encodeForm(const Form& form) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  auto append = [&](const std::string& text) {
    // Bytes are read as unsigned so that c >> 4 stays within 0 to 15, the range of the hex table.
    for (unsigned char c : text) {
      bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                        c == '-' || c == '_' || c == '.' || c == '~';
      if (unreserved) {
        out += static_cast<char>(c);
      } else if (c == ' ') {
        out += '+';
      } else {
        out += '%';
        out += hex[c >> 4];
        out += hex[c & 15];
      }
    }
  };
  bool first = true;
  for (const auto& [name, value] : form) {
    if (!first) out += '&';
    first = false;
    append(name);
    out += '=';
    append(value);
  }
  return out;
}

// The client's shared state. Each RequestState in active has owner set to this object and is
// removed by detach(), either when it completes or from its own destructor.
struct Client::Impl {
  std::unique_ptr<CURLM, detail::MultiDeleter> multi;
  std::vector<RequestState*> active;
  // Running requests point at this member rather than copying it, so a replaced clock applies to
  // them at once, while their sentAt still holds a time from the old one.
  std::function<double()> clock;
  std::uint64_t maxBody = defaultMaxBodyBytes;
  bool fileUrls = false;

  Impl() {
    initCurlOnce();
    multi.reset(curl_multi_init());
    auto start = std::chrono::steady_clock::now();
    clock = [start] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
  }

  ~Impl() {
    // No log or trace from here: at process exit their sinks may already be gone.
    while (!active.empty()) {
      RequestState& state = *active.back();
      detach(state);
      state.error = "HTTP client shut down";
      state.done = true;
    }
  }

  // Gives back a request that is already done, so callers see a refusal the same way as a failed
  // transfer. It never enters active and leaves no trace line.
  Request refuse(std::shared_ptr<RequestState> state, std::string problem) {
    state->error = std::move(problem);
    state->done = true;
    platform::log::warning("http: " + state->method + " " + state->shownUrl + " refused: " + state->error);
    return Request(std::move(state));
  }

  // Checks, then sets up, then registers. The order matters: owner is set only after curl has
  // accepted the handle, so a request refused on the way has nothing to detach. No network traffic
  // happens before the next poll().
  Request start(std::string method, std::string url, std::string body, const Limits& limits = {},
                const Body* custom = nullptr) {
    auto state = std::make_shared<RequestState>();
    if (custom) {
      for (const auto& [name, value] : custom->headers) {
        // A line break in a header would let a value add headers of its own.
        bool clean = !name.empty() && name.find_first_of("\r\n:") == std::string::npos &&
                     value.find_first_of("\r\n") == std::string::npos;
        if (!clean) {
          state->method = std::move(method);
          state->shownUrl = shownUrl(url);
          return refuse(std::move(state), "malformed header \"" + printable(name, 40) + "\"");
        }
        state->extraHeaders.push_back(name + ": " + value);
      }
      // A content type with a line break is ignored and the form default stays, whereas a bad
      // header refuses the whole request.
      if (custom->contentType.find_first_of("\r\n") == std::string::npos) state->contentType = custom->contentType;
    }
    state->method = std::move(method);
    state->url = std::move(url);
    state->shownUrl = shownUrl(state->url);
    state->body = std::move(body);
    state->limits = limits;
    // A request can tighten the client's limit but not raise it; 0 means the client's limit
    // applies.
    state->maxBody = limits.maxBodyBytes > 0 ? std::min(limits.maxBodyBytes, maxBody) : maxBody;
    state->timeout = limits.totalSec;

    std::string scheme, problem;
    if (!parseScheme(state->url, scheme, problem)) return refuse(std::move(state), problem);
    if (scheme == "file") {
      if (!fileUrls) return refuse(std::move(state), "file URLs are not fetched");
      if (state->method != "GET") return refuse(std::move(state), "file URLs are read with GET only");
      state->fileUrl = true;
    } else if (scheme != "http" && scheme != "https") {
      return refuse(std::move(state), "unsupported URL scheme \"" + printable(scheme, 40) + "\"");
    }
    // Without a multi handle every request is refused here, which is why poll() can simply return
    // in that case.
    if (!multi) return refuse(std::move(state), "HTTP client unavailable");

    state->easy.reset(curl_easy_init());
    if (!state->easy) return refuse(std::move(state), "cannot create a transfer");
    CURL* easy = state->easy.get();
    RequestState* raw = state.get();
    bool ok = true;
    // Collects the results of all options: one failure keeps ok false, and the request is refused
    // after the last of them.
    auto set = [&](CURLcode rc) { ok = ok && rc == CURLE_OK; };
    set(curl_easy_setopt(easy, CURLOPT_URL, state->url.c_str()));
    set(curl_easy_setopt(easy, CURLOPT_PRIVATE, raw));
    set(curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L));
    set(curl_easy_setopt(easy, CURLOPT_VERBOSE, 0L));
    set(curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, state->curlError));
    set(curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &onBody));
    set(curl_easy_setopt(easy, CURLOPT_WRITEDATA, raw));
    set(curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &onHeader));
    set(curl_easy_setopt(easy, CURLOPT_HEADERDATA, raw));
    set(curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L));
    set(curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &onProgress));
    set(curl_easy_setopt(easy, CURLOPT_XFERINFODATA, raw));
    set(curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, state->fileUrl ? "file" : "http,https"));
    set(curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L));
    set(curl_easy_setopt(easy, CURLOPT_MAXREDIRS, maxRedirects));
    set(curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https"));
    set(curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L));
    set(curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L));
    set(curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(maxBody)));
    if (state->method == "POST") {
      std::string contentType = "Content-Type: " + state->contentType;
      curl_slist* list = curl_slist_append(nullptr, contentType.c_str());
      // An empty "Expect:" keeps curl from adding its 100-continue handshake to larger bodies.
      if (list) list = curl_slist_append(list, "Expect:");
      for (const std::string& header : state->extraHeaders) {
        // Appending to a null list would start a new one, hiding that the earlier lines were lost;
        // skipping keeps the list null, so ok turns false below.
        if (list) list = curl_slist_append(list, header.c_str());
      }
      state->headers.reset(list);
      ok = ok && list;
      set(curl_easy_setopt(easy, CURLOPT_POST, 1L));
      set(curl_easy_setopt(easy, CURLOPT_POSTFIELDS, state->body.data()));
      set(curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(state->body.size())));
      set(curl_easy_setopt(easy, CURLOPT_HTTPHEADER, state->headers.get()));
    } else {
      set(curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L));
    }
    if (!ok) {
      // The handle goes first, because it may still refer to the header list and the body in
      // state.
      state->easy.reset();
      return refuse(std::move(state), "transfer set-up failed");
    }
    if (curl_multi_add_handle(multi.get(), easy) != CURLM_OK) {
      state->easy.reset();
      return refuse(std::move(state), "transfer could not start");
    }
    // From here on the request counts as running: its destructor will detach it and dispose() will
    // finish it.
    state->owner = this;
    state->clock = &clock;
    state->sentAt = clock();
    state->lastByteAt = state->sentAt;
    active.push_back(raw);
    platform::trace::emit(platform::trace::kind::http, state->method + " " + state->shownUrl);
    return Request(std::move(state));
  }

  // Takes the transfer out of curl and frees its handles; the request's results stay.
  void detach(RequestState& state) {
    active.erase(std::remove(active.begin(), active.end(), &state), active.end());
    // Curl wants a handle removed from the multi before it is cleaned up, and the header list must
    // outlive the handle that uses it; the resets below follow that order.
    if (state.easy) curl_multi_remove_handle(multi.get(), state.easy.get());
    state.easy.reset();
    state.headers.reset();
    state.body.clear();
    state.body.shrink_to_fit();
    state.owner = nullptr;
    state.clock = nullptr;
  }

  // Completes a transfer: from curl's result, or with `forced` as the reason it was cut short.
  void finish(RequestState& state, CURLcode code, std::string forced = {}) {
    long status = 0;
    if (state.easy) curl_easy_getinfo(state.easy.get(), CURLINFO_RESPONSE_CODE, &status);
    // Curl reports no response code for a file, so a successful read is given 200 to look like an
    // HTTP success.
    if (state.fileUrl && forced.empty() && code == CURLE_OK) status = 200;
    state.status = status;
    if (!forced.empty()) {
      // These are the phrases expiry() produces; rewording one there without changing it here
      // would make timedOut() false. The reason "request disposed" matches none of them.
      state.timedOut = forced.find("timed out") != std::string::npos || forced.rfind("no answer within", 0) == 0 ||
                       forced.rfind("stalled for", 0) == 0;
      state.error = std::move(forced);
    } else if (code != CURLE_OK) {
      state.timedOut = code == CURLE_OPERATION_TIMEDOUT;
      // Tested before curl's own text, which for a callback's abort would speak only of a failed
      // write or an aborted callback.
      if (state.tooLarge || code == CURLE_FILESIZE_EXCEEDED ||
          (code == CURLE_ABORTED_BY_CALLBACK && state.tooLarge)) {
        state.error = "body larger than the limit of " + std::to_string(state.maxBody) + " bytes";
      } else if (state.curlError[0] != '\0') {
        state.error = printable(state.curlError);
      } else {
        state.error = printable(curl_easy_strerror(code));
      }
    } else if (status >= 400) {
      state.error = state.statusLine.empty() ? "HTTP " + std::to_string(status) : state.statusLine;
    }
    if (forced.empty() && code == CURLE_OK) state.progress = 1.0f;
    detach(state);
    state.done = true;
    platform::trace::emit(platform::trace::kind::httpDone, std::to_string(state.status) + " " + state.shownUrl);
    if (!state.error.empty()) {
      platform::log::warning("http: " + state.method + " " + state.shownUrl + " failed: " + state.error);
    }
  }

  // Why a running request has run out of time, or "".
  static std::string expiry(RequestState& state, double now) {
    const Limits& l = state.limits;
    double age = now - state.sentAt;
    if (state.timeout > 0.0 && age >= state.timeout) return "timed out after " + formatSeconds(state.timeout) + " s";
    if (!state.connected && state.easy && !state.fileUrl) {
      curl_off_t connectedAfter = 0;
      // Curl reports 0 for a phase not yet completed. APPCONNECT covers the TLS handshake, so for
      // a URL starting with https an open TCP connection alone is not enough; for plain HTTP the
      // second query decides.
      if (curl_easy_getinfo(state.easy.get(), CURLINFO_APPCONNECT_TIME_T, &connectedAfter) == CURLE_OK &&
          connectedAfter > 0) {
        state.connected = true;
      } else if (curl_easy_getinfo(state.easy.get(), CURLINFO_CONNECT_TIME_T, &connectedAfter) == CURLE_OK &&
                 connectedAfter > 0 && state.url.rfind("https", 0) != 0) {
        state.connected = true;
      }
      if (state.answered) state.connected = true;
    }
    if (l.connectSec > 0.0 && !state.connected && !state.answered && age >= l.connectSec) {
      return "connect timed out after " + formatSeconds(l.connectSec) + " s";
    }
    if (l.firstByteSec > 0.0 && !state.answered && age >= l.firstByteSec) {
      return "no answer within " + formatSeconds(l.firstByteSec) + " s";
    }
    if (l.stallSec > 0.0 && state.answered && now - state.lastByteAt >= l.stallSec) {
      return "stalled for " + formatSeconds(l.stallSec) + " s";
    }
    return {};
  }

  // One non-blocking round: lets curl move data, completes what curl reports as finished, then
  // cuts off requests past their limits. Completing comes first, so a transfer that ended in this
  // round is not reported as timed out.
  void poll() {
    if (!multi) return;
    int running = 0;
    curl_multi_perform(multi.get(), &running);
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi.get(), &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      char* user = nullptr;
      curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &user);
      // Copied out before finish(), because removing the handle from the multi invalidates the
      // message.
      CURLcode code = message->data.result;
      if (user) finish(*reinterpret_cast<RequestState*>(user), code);
    }
    // Restart the scan after each expiry: finishing writes trace and log lines, whose sinks are
    // free to release other requests.
    for (bool again = true; again;) {
      again = false;
      double now = clock();
      for (RequestState* state : active) {
        std::string expired = expiry(*state, now);
        if (!expired.empty()) {
          // finish() changes active through detach(), which invalidates this loop's iterator, so
          // the loop must be left right after it.
          finish(*state, CURLE_OK, expired);
          again = true;
          break;
        }
      }
    }
  }
};

namespace detail {

// owner is set only while the transfer runs, so a finished or refused request is destroyed
// silently. For a running one the httpDone line closes the trace entry that start() opened.
RequestState::~RequestState() {
  if (!owner) return;
  owner->detach(*this);
  platform::trace::emit(platform::trace::kind::httpDone, std::to_string(status) + " " + shownUrl);
  platform::log::info("http: " + method + " " + shownUrl + " released before it finished; transfer aborted");
}

}  // namespace detail

Request::Request() = default;
Request::Request(std::shared_ptr<detail::RequestState> state) : state_(std::move(state)) {}

// A default-constructed Request counts as done, with the error "no request", so a loop waiting on
// it ends at once.
bool Request::isDone() const { return !state_ || state_->done; }
float Request::progress() const { return state_ ? state_->progress : 0.0f; }
std::uint64_t Request::bytesReceived() const { return state_ ? state_->received : 0; }
std::uint64_t Request::bytesExpected() const { return state_ ? state_->expected : 0; }
const std::string& Request::error() const { return state_ ? state_->error : noRequestText(); }
long Request::status() const { return state_ ? state_->status : 0; }
bool Request::timedOut() const { return state_ && state_->timedOut; }

const std::vector<std::uint8_t>& Request::bytes() const {
  static const std::vector<std::uint8_t> none;
  return state_ ? state_->bytes : none;
}

// Moves the body out without copying; bytes() and text() are empty afterwards, also for other
// copies of this Request.
std::vector<std::uint8_t> Request::takeBytes() {
  if (!state_) return {};
  return std::exchange(state_->bytes, {});
}

// Copies the bytes unchanged, with no character set conversion.
std::string Request::text() const {
  const auto& body = bytes();
  return std::string(body.begin(), body.end());
}

const std::string& Request::url() const {
  static const std::string none;
  return state_ ? state_->url : none;
}

const std::string& Request::method() const {
  static const std::string none;
  return state_ ? state_->method : none;
}

// Counted from when the request was sent, not from this call: setting 20 s on a request that is 30
// s old ends it at the next poll().
void Request::setTimeout(double seconds) {
  if (state_ && !state_->done) state_->timeout = seconds;
}

void Request::setLimits(const Limits& limits) {
  if (!state_ || state_->done) return;
  state_->limits = limits;
  state_->timeout = limits.totalSec;
  // The body limit of a running request can only go down, since the new value is compared with the
  // present one; 0 leaves it alone.
  if (limits.maxBodyBytes > 0) state_->maxBody = std::min<std::uint64_t>(limits.maxBodyBytes, state_->maxBody);
}

// Ends a running transfer with the error "request disposed" and frees the body. As the state is
// shared, this holds for every copy of the Request; status and error stay readable.
void Request::dispose() {
  if (!state_) return;
  if (!state_->done && state_->owner) {
    state_->owner->finish(*state_, CURLE_OK, "request disposed");
  }
  state_->bytes.clear();
  state_->bytes.shrink_to_fit();
}

Client::Client() : impl_(std::make_unique<Impl>()) {}
Client::~Client() = default;

namespace {
// One engine's transfers; they are aborted when the engine goes, after its scene.
class HttpService final : public Service {
 public:
  Client client;
};
}  // namespace

Client& Client::current() { return Engine::currentService<HttpService>().client; }

Request Client::post(std::string url, const Form& form) {
  return impl_->start("POST", std::move(url), encodeForm(form));
}

Request Client::get(std::string url) { return impl_->start("GET", std::move(url), {}); }

Request Client::post(std::string url, Body body, const Limits& limits) {
  // The bytes move out first; start() still reads the headers and content type from body, and does
  // so before it returns, so a pointer to this parameter is enough.
  std::string bytes = std::move(body.bytes);
  return impl_->start("POST", std::move(url), std::move(bytes), limits, &body);
}

Request Client::post(std::string url, const Form& form, const Limits& limits) {
  return impl_->start("POST", std::move(url), encodeForm(form), limits);
}

Request Client::get(std::string url, const Limits& limits) { return impl_->start("GET", std::move(url), {}, limits); }

void Client::poll() { impl_->poll(); }
bool Client::idle() const { return impl_->active.empty(); }

// Blocks the caller for up to maxSeconds of real time, polling at least once even for 0. The
// request's own limits run on the client's clock, so under a clock that stands still only this
// deadline ends a silent transfer.
void Client::pollUntilDone(const Request& request, double maxSeconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(maxSeconds);
  poll();
  while (!request.isDone() && std::chrono::steady_clock::now() < deadline) {
    int ready = 0;
    // Sleeps until a socket is ready, 10 ms at most, so the loop neither spins nor misses the
    // limits that poll() checks.
    if (impl_->multi) curl_multi_poll(impl_->multi.get(), nullptr, 0, 10, &ready);
    poll();
  }
}

// Returns once fewer transfers run than at the start, for example when three have become two, or
// when none are left or the time is up. Arriving data alone does not end the wait.
void Client::waitForActivity(double maxSeconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(maxSeconds);
  std::size_t before = impl_->active.size();
  while (!impl_->active.empty() && impl_->active.size() >= before &&
         std::chrono::steady_clock::now() < deadline) {
    int ready = 0;
    if (impl_->multi) curl_multi_poll(impl_->multi.get(), nullptr, 0, 5, &ready);
    poll();
  }
}

void Client::setClock(std::function<double()> clock) {
  // An empty function is ignored, so the clock can be called without a check.
  if (clock) impl_->clock = std::move(clock);
}

// Applies to transfers started afterwards; running ones carry their own copy of the limit.
void Client::setMaxBodyBytes(std::uint64_t bytes) { impl_->maxBody = bytes; }
std::uint64_t Client::maxBodyBytes() const { return impl_->maxBody; }
void Client::setFileUrlsAllowed(bool allowed) { impl_->fileUrls = allowed; }

Request post(std::string url, const Form& form) { return Client::current().post(std::move(url), form); }
Request get(std::string url) { return Client::current().get(std::move(url)); }
Request post(std::string url, Body body, const Limits& limits) {
  return Client::current().post(std::move(url), std::move(body), limits);
}
Request post(std::string url, const Form& form, const Limits& limits) {
  return Client::current().post(std::move(url), form, limits);
}
Request get(std::string url, const Limits& limits) { return Client::current().get(std::move(url), limits); }

namespace {

// A missing setting silently gives the fallback; one that is not a number does so with a warning.
double settingSeconds(const char* key, double fallback) {
  auto value = platform::settings::get(key);
  if (!value) return fallback;
  if (value->isNumber()) return value->asNumber();
  platform::log::warning(std::string("settings: ") + key + " is no number; using " + formatSeconds(fallback));
  return fallback;
}

}  // namespace

// Negative settings become 0, which switches the check off in expiry().
double contentStallSeconds() { return std::max(0.0, settingSeconds("contentStallSec", 20.0)); }

// Builds the limits for one kind of download from fixed size caps and the settings.
Limits limitsFor(Use use, std::uint64_t announcedBytes) {
  Limits limits;
  switch (use) {
    case Use::json: limits.maxBodyBytes = 512ull * 1024; break;
    case Use::picture: limits.maxBodyBytes = 16ull * 1024 * 1024; break;
    case Use::bundle: limits.maxBodyBytes = 128ull * 1024 * 1024; break;
    case Use::video: limits.maxBodyBytes = 128ull * 1024 * 1024; break;
  }
  // An announced size can only lower the cap: a bundle announced at 2 MiB fails on its first byte
  // beyond that, and one announced at 200 MiB still gets 128 MiB. 0 means no size is known.
  if (announcedBytes > 0) limits.maxBodyBytes = std::min(limits.maxBodyBytes, announcedBytes);
  limits.connectSec = std::max(0.0, settingSeconds("netConnectSec", 10.0));
  // Also a trickle that never stalls ends: small replies soon, content after a long while.
  bool content = use == Use::bundle || use == Use::video;
  if (content) {
    // A content download that gets no byte for this long, before or during the body, has failed.
    limits.firstByteSec = limits.stallSec = contentStallSeconds();
  } else {
    limits.firstByteSec = std::max(0.0, settingSeconds("netFirstByteSec", 20.0));
    limits.stallSec = std::max(0.0, settingSeconds("netStallSec", 20.0));
  }
  limits.totalSec = std::max(0.0, content ? settingSeconds("netContentTotalSec", 900.0) : settingSeconds("netTotalSec", 60.0));
  return limits;
}

}  // namespace platform::http
