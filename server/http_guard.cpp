/*
 * Reads requests from a connection under limits and deadlines and passes only complete, checked
 * ones to the HTTP library. GuardedServer::process_and_close_socket runs the loop: Connection
 * fills a buffer from the socket, checkRequestHead parses that buffer again after each read,
 * limitFor picks the route's body limit, and once the body is in, the request's bytes move into a
 * GuardedStream that process_request reads from memory. The buffer carries over between rounds:
 * bytes beyond one request stay there for the next. Refusals are written straight to the socket
 * and end the loop, after which the socket is closed.
 */
#include "server/http_guard.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>

namespace server {
namespace {

using Clock = std::chrono::steady_clock;

// ASCII only and independent of the locale, which suits header names and the status texts.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Returns a view into the caller's text, so it lives no longer than that text.
std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

// The characters HTTP allows in a method or a header name. Space is not among them, so
// "Content-Length : 5" fails as a header line.
bool isToken(std::string_view text) {
  if (text.empty()) return false;
  for (unsigned char c : text) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

RequestHead refuse(int status, std::string reason) {
  RequestHead head;
  head.state = RequestHead::State::refused;
  head.status = status;
  head.reason = std::move(reason);
  return head;
}

// "123" or a list of equal values ("123, 123"), as intermediaries may fold repeated headers.
std::optional<std::uint64_t> parseLength(std::string_view value) {
  std::optional<std::uint64_t> result;
  while (true) {
    auto comma = value.find(',');
    std::string_view item = trim(value.substr(0, comma));
    // Nineteen digits always fit: 9999999999999999999 is below 2^64, so from_chars cannot
    // overflow. An empty item, as in "5,", makes the whole value malformed.
    if (item.empty() || item.size() > 19) return std::nullopt;
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(item.data(), item.data() + item.size(), n);
    // from_chars stops at the first non-digit, so "12x" leaves end short of the item's end and is
    // rejected.
    if (ec != std::errc() || end != item.data() + item.size()) return std::nullopt;
    // "5, 5" gives 5; "5, 6" leaves the body's length ambiguous and is rejected.
    if (result && *result != n) return std::nullopt;
    result = n;
    if (comma == std::string_view::npos) return result;
    value.remove_prefix(comma + 1);
  }
}

const char* statusText(int status) {
  switch (status) {
    case 400: return "Bad Request";
    case 408: return "Request Timeout";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 417: return "Expectation Failed";
    case 431: return "Request Header Fields Too Large";
    default: return "Error";
  }
}

// One accepted connection: non-blocking, every wait bounded by a deadline and by the server's
// running flag.
class Connection {
 public:
  // Borrows the descriptor and does not close it; process_and_close_socket does that once its loop
  // ends. Non-blocking mode is what lets recv and send return at once, so that wait() alone
  // decides how long to block.
  Connection(socket_t sock, const httplib::Server& server) : sock_(sock), server_(server) {
    int flags = fcntl(sock_, F_GETFL, 0);
    if (flags >= 0) fcntl(sock_, F_SETFL, flags | O_NONBLOCK);
    int yes = 1;
    setsockopt(sock_, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  }

  socket_t socket() const { return sock_; }
  std::string& buffer() { return buffer_; }
  bool peerClosed() const { return peerClosed_; }

  enum class Wait { ready, timedOut, stopped, failed };

  // Waits until `events` are possible on the socket, or the deadline, or the server stops.
  Wait wait(short events, Clock::time_point deadline) {
    while (true) {
      if (!server_.is_running()) return Wait::stopped;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      // The remainder is cut to whole milliseconds, so less than one millisecond left already
      // counts as timed out.
      if (left <= 0) return Wait::timedOut;
      pollfd p{sock_, events, 0};
      // Polls in slices of at most 100 ms so that a stopping server is noticed soon: with 250 ms
      // left the slices are about 100, 100 and 50. An empty slice or an interrupted poll goes
      // round again and rechecks the flag and the deadline.
      int rc = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 100)));
      if (rc < 0 && errno != EINTR) return Wait::failed;
      // A hang-up or socket error also counts as ready; the recv or send that follows then reports
      // the real outcome.
      if (rc > 0) return (p.revents & POLLNVAL) ? Wait::failed : Wait::ready;
    }
  }

  // Appends what the peer sent, up to `room` bytes; false at end of stream or on an error.
  enum class Read { data, eof, timedOut, stopped, failed };
  Read readSome(std::size_t room, Clock::time_point deadline) {
    // recv with a length of zero returns 0, which would be mistaken below for the end of the
    // stream.
    if (room == 0) return Read::failed;
    char chunk[16 * 1024];
    while (true) {
      // Tries the socket before waiting, so data that has already arrived costs no poll; the
      // deadline is consulted only when nothing is there. One call appends at most 16 KiB, so
      // callers loop until they have enough.
      ssize_t n = ::recv(sock_, chunk, std::min(room, sizeof chunk), 0);
      if (n > 0) {
        buffer_.append(chunk, static_cast<std::size_t>(n));
        return Read::data;
      }
      if (n == 0) {
        peerClosed_ = true;
        return Read::eof;
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return Read::failed;
      switch (wait(POLLIN, deadline)) {
        case Wait::ready: break;
        case Wait::timedOut: return Read::timedOut;
        case Wait::stopped: return Read::stopped;
        case Wait::failed: return Read::failed;
      }
    }
  }

  // Sends all of `data`; false when the peer stopped taking it for `stallSec` or the send failed.
  bool writeAll(const char* data, std::size_t size, double stallSec) {
    while (size > 0) {
      ssize_t n = ::send(sock_, data, size, MSG_NOSIGNAL);
      if (n > 0) {
        data += n;
        size -= static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
      // Set anew each time the socket stops accepting data, so it limits a single stall and not
      // the whole reply: a large reply may take far longer than stallSec while the peer keeps
      // reading.
      auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(stallSec));
      // A stopping server ends the write here too, but only once the socket's send buffer is full.
      if (wait(POLLOUT, deadline) != Wait::ready) return false;
    }
    return true;
  }

 private:
  socket_t sock_;
  const httplib::Server& server_;
  std::string buffer_;
  bool peerClosed_ = false;
};

// What the library reads one request from: the checked head and body held in memory; its writes
// go to the socket under the stall limit.
class GuardedStream : public httplib::Stream {
 public:
  // Keeps a reference to the connection, which must outlive the stream, and takes ownership of the
  // request bytes.
  GuardedStream(Connection& connection, std::string request, double stallSec)
      : connection_(connection), request_(std::move(request)), stallSec_(stallSec) {}

  bool is_readable() const override { return offset_ < request_.size(); }
  bool is_writable() const override { return !writeFailed_; }

  ssize_t read(char* ptr, std::size_t size) override {
    // Returns 0 once the request is used up, which the library sees as the end of the stream. It
    // never reads the socket, so it can neither block on the peer nor run into the next request's
    // bytes.
    std::size_t n = std::min(size, request_.size() - offset_);
    std::copy_n(request_.data() + offset_, n, ptr);
    offset_ += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, std::size_t size) override {
    // A failure is permanent: part of the data may already be sent, so anything written later
    // would land in the wrong place. The connection loop checks writeFailed() and stops.
    if (writeFailed_ || !connection_.writeAll(ptr, size, stallSec_)) {
      writeFailed_ = true;
      return -1;
    }
    return static_cast<ssize_t>(size);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override { address(true, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { address(false, ip, port); }
  socket_t socket() const override { return connection_.socket(); }

  bool writeFailed() const { return writeFailed_; }

 private:
  void address(bool remote, std::string& ip, int& port) const {
    // Large enough for either address family. On failure or for another family, ip stays empty and
    // port 0.
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    int rc = remote ? getpeername(connection_.socket(), reinterpret_cast<sockaddr*>(&addr), &len)
                    : getsockname(connection_.socket(), reinterpret_cast<sockaddr*>(&addr), &len);
    ip.clear();
    port = 0;
    if (rc != 0) return;
    char text[INET6_ADDRSTRLEN] = {};
    if (addr.ss_family == AF_INET) {
      auto* in = reinterpret_cast<sockaddr_in*>(&addr);
      inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
      port = ntohs(in->sin_port);
    } else if (addr.ss_family == AF_INET6) {
      auto* in = reinterpret_cast<sockaddr_in6*>(&addr);
      inet_ntop(AF_INET6, &in->sin6_addr, text, sizeof text);
      port = ntohs(in->sin6_port);
    }
    ip = text;
  }

  Connection& connection_;
  std::string request_;
  std::size_t offset_ = 0;
  double stallSec_;
  bool writeFailed_ = false;
};

// duration_cast keeps fractions of a second, so a limit such as 0.5 works.
Clock::time_point after(double seconds) {
  return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

}  // namespace

RouteLimit HttpLimits::limitFor(std::string_view method, std::string_view path) const {
  const RouteLimit* best = nullptr;
  for (const RouteLimit& route : routes) {
    if (!route.method.empty() && route.method != method) continue;
    // A path shorter than the prefix yields a shorter substring and so cannot match. An empty
    // prefix matches every path and thereby replaces the defaults for its method.
    if (path.substr(0, route.pathPrefix.size()) != route.pathPrefix) continue;
    // The strict comparison lets the earlier entry win between prefixes of equal length. For
    // "/a/b/c", "/a/b/" (5) beats "/a/" (3) in either order.
    if (!best || route.pathPrefix.size() > best->pathPrefix.size()) best = &route;
  }
  if (best) return *best;
  return RouteLimit{std::string(method), {}, maxBodyBytes, readTimeoutSec};
}

std::size_t HttpLimits::largestBody() const {
  std::size_t largest = maxBodyBytes;
  for (const RouteLimit& route : routes) largest = std::max(largest, route.maxBodyBytes);
  return largest;
}

// Keeps nothing between calls: it starts over on the whole buffer each time, and a default
// RequestHead means that more bytes are needed. Each size limit is tested both with and without a
// line end in sight, so a line that never ends is refused too.
RequestHead checkRequestHead(std::string_view buffered, const HttpLimits& limits) {
  // Empty lines before a request are skipped, as the protocol allows.
  std::size_t start = 0;
  while (start < buffered.size() && (buffered[start] == '\r' || buffered[start] == '\n')) ++start;
  // Eight bytes allow four CRLF pairs.
  if (start > 8) return refuse(400, "blank lines before the request");

  std::size_t lineEnd = buffered.find('\n', start);
  if (lineEnd == std::string_view::npos) {
    if (buffered.size() - start > limits.maxRequestLineBytes) return refuse(414, "request line too long");
    return {};
  }
  if (lineEnd - start > limits.maxRequestLineBytes) return refuse(414, "request line too long");

  RequestHead head;
  {
    std::string_view line = buffered.substr(start, lineEnd - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    auto sp1 = line.find(' ');
    auto sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
    // Exactly two spaces are required. A missing first space carries npos over into sp2, so one
    // test covers both.
    if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos) {
      return refuse(400, "malformed request line");
    }
    std::string_view method = line.substr(0, sp1);
    std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    std::string_view version = line.substr(sp2 + 1);
    if (!isToken(method) || target.empty() || (version != "HTTP/1.1" && version != "HTTP/1.0")) {
      return refuse(400, "malformed request line");
    }
    // The unsigned type matters: as a signed char, bytes from 0x80 up would be negative and fail
    // the first test. They are let through here.
    for (unsigned char c : target) {
      if (c <= 0x20 || c == 0x7f) return refuse(400, "malformed request line");
    }
    head.method = std::string(method);
    head.target = std::string(target);
    // Without "?" or "#" the search gives npos and the whole target is the path. This is what
    // limitFor matches against prefixes.
    head.path = std::string(target.substr(0, target.find_first_of("?#")));
    // HTTP/1.0 connections end after one reply, whatever their Connection header says.
    if (version == "HTTP/1.0") head.closeRequested = true;
  }

  std::size_t count = 0;
  bool sawTransferEncoding = false;
  std::size_t pos = lineEnd + 1;
  while (true) {
    std::size_t end = buffered.find('\n', pos);
    if (end == std::string_view::npos) {
      if (buffered.size() - start > limits.maxHeaderBytes) return refuse(431, "request header fields too large");
      return {};
    }
    // Counts from the request line through this line's newline, so the blank line that ends the
    // head is included.
    if (end + 1 - start > limits.maxHeaderBytes) return refuse(431, "request header fields too large");
    std::string_view line = buffered.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) {
      // An offset from the start of the buffer, not from `start`, so that cutting this many bytes
      // also removes the blank lines skipped above.
      head.headBytes = end + 1;
      break;
    }
    if (++count > limits.maxHeaderCount) return refuse(431, "too many request header fields");
    // A line starting with white space would continue the previous header's value; parsers differ
    // on that, so it is refused before the name is looked at.
    if (line.front() == ' ' || line.front() == '\t') return refuse(400, "folded header line");
    auto colon = line.find(':');
    if (colon == std::string_view::npos || !isToken(line.substr(0, colon))) {
      return refuse(400, "malformed header line");
    }
    std::string_view name = line.substr(0, colon);
    std::string_view value = trim(line.substr(colon + 1));
    if (equalsIgnoreCase(name, "Content-Length")) {
      auto length = parseLength(value);
      if (!length) return refuse(400, "malformed Content-Length");
      // parseLength settles lists within one line; this settles repeated lines. Equal values pass.
      if (head.contentLength && *head.contentLength != *length) return refuse(400, "conflicting Content-Length");
      head.contentLength = length;
    } else if (equalsIgnoreCase(name, "Transfer-Encoding")) {
      sawTransferEncoding = true;
    } else if (equalsIgnoreCase(name, "Expect")) {
      if (!equalsIgnoreCase(value, "100-continue")) return refuse(417, "unsupported Expect");
      head.expectContinue = true;
      // Offsets into the buffer that cover the line with its newline, so that the server can cut
      // the line out of the request before handing it on.
      head.expectLineStart = pos;
      head.expectLineEnd = end + 1;
    } else if (equalsIgnoreCase(name, "Connection")) {
      if (value.find("close") != std::string_view::npos || value.find("Close") != std::string_view::npos) {
        head.closeRequested = true;
      }
    }
    pos = end + 1;
  }
  // Decided only after the last header line, so the order of the two headers does not matter.
  if (sawTransferEncoding) {
    if (head.contentLength) return refuse(400, "Content-Length together with Transfer-Encoding");
    return refuse(411, "a body needs a Content-Length");
  }
  head.state = RequestHead::State::complete;
  return head;
}

GuardedServer::GuardedServer(HttpLimits limits, std::function<void(std::string_view)> log)
    : limits_(std::move(limits)), log_(std::move(log)) {
  // At least one worker, since with none no connection would be served. The count is copied into
  // the factory below, and the library owns the pool it returns.
  const std::size_t workers = std::max<std::size_t>(limits_.workers, 1);
  new_task_queue = [workers] { return new httplib::ThreadPool(workers); };
  // The library knows a single body limit for all routes, so it gets the largest; the limit of
  // each route is applied in process_and_close_socket.
  set_payload_max_length(limits_.largestBody());
  set_tcp_nodelay(true);
}

void GuardedServer::applyBacklog() {
  // Read once, so that the test and the call use the same descriptor. Calling listen again on a
  // listening socket changes its queue length.
  socket_t sock = svr_sock_;
  if (sock != INVALID_SOCKET) ::listen(sock, limits_.listenBacklog);
}

bool GuardedServer::process_and_close_socket(socket_t sock) {
  Connection connection(sock, *this);
  std::string& buffer = connection.buffer();

  // Writes the reply and the log entry but leaves the closing to the caller, which must leave the
  // loop afterwards. The client sees only the status text, for example {"error":"payload too
  // large"}; the reason goes to the log.
  auto answerAndClose = [&](int status, const std::string& reason) {
    std::string name = statusText(status);
    for (char& c : name) c = lower(c);
    std::string body = "{\"error\":\"" + name + "\"}";
    std::string reply = "HTTP/1.1 " + std::to_string(status) + " " + statusText(status) +
                        "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                        "\r\nConnection: close\r\n\r\n" + body;
    connection.writeAll(reply.data(), reply.size(), limits_.writeStallSec);
    if (log_) log_("refused request: " + std::to_string(status) + " " + reason);
  };

  for (std::size_t served = 0; served < limits_.keepAliveMaxRequests && is_running(); ++served) {
    // The read time-out starts with the request's first byte; before it, the connection is idle.
    if (buffer.empty()) {
      // A new connection gets the full read time-out for its first byte, a kept one the idle time.
      // Either ends without a reply, as no request has begun. Pipelined bytes left in the buffer
      // skip this wait.
      auto idleUntil = after(served == 0 ? limits_.readTimeoutSec : limits_.keepAliveIdleSec);
      auto read = connection.readSome(limits_.maxHeaderBytes + 1, idleUntil);
      if (read != Connection::Read::data) break;
    }
    auto deadline = after(limits_.readTimeoutSec);

    RequestHead head = checkRequestHead(buffer, limits_);
    while (head.state == RequestHead::State::incomplete) {
      // The usual cap is one byte over the header limit, enough to detect an excess. Skipped blank
      // lines do not count towards the limit, so the buffer can reach the cap with the head still
      // undecided; one byte at a time then keeps the loop moving.
      std::size_t room = limits_.maxHeaderBytes + 1 > buffer.size() ? limits_.maxHeaderBytes + 1 - buffer.size() : 1;
      auto read = connection.readSome(room, deadline);
      if (read == Connection::Read::timedOut) {
        answerAndClose(408, "request not received in time");
        // The status is still 0 here, which tells the check after the loop that the 408 has
        // already been sent.
        head.state = RequestHead::State::refused;
        break;
      }
      if (read != Connection::Read::data) break;
      head = checkRequestHead(buffer, limits_);
    }
    if (head.state == RequestHead::State::incomplete) break;  // the peer went away mid-head
    if (head.state == RequestHead::State::refused) {
      if (head.status != 0) answerAndClose(head.status, head.reason);
      break;
    }

    RouteLimit route = limits_.limitFor(head.method, head.path);
    deadline = std::min(deadline, after(route.readTimeoutSec));
    std::uint64_t bodyBytes = head.contentLength.value_or(0);
    // Checked before the length is added to headBytes, so a huge value such as 9999999999999999999
    // never enters that sum. A request without Content-Length counts as having no body.
    if (bodyBytes > route.maxBodyBytes) {
      answerAndClose(413, "body larger than " + std::to_string(route.maxBodyBytes) + " bytes");
      break;
    }
    // If the whole body came along with the head, the client is not waiting and no interim answer
    // is needed.
    if (head.expectContinue && buffer.size() < head.headBytes + bodyBytes) {
      static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
      if (!connection.writeAll(kContinue, sizeof kContinue - 1, limits_.writeStallSec)) break;
    }
    bool gotBody = true;
    while (buffer.size() < head.headBytes + bodyBytes) {
      // Asks for no more than the missing bytes, so a body read never takes in part of the next
      // request.
      auto read = connection.readSome(head.headBytes + bodyBytes - buffer.size(), deadline);
      if (read == Connection::Read::timedOut) answerAndClose(408, "request not received in time");
      if (read != Connection::Read::data) {
        gotBody = false;
        break;
      }
    }
    if (!gotBody) break;

    std::string request = buffer.substr(0, head.headBytes + bodyBytes);
    // Whatever remains is the start of a pipelined request and is parsed in the next round without
    // waiting.
    buffer.erase(0, head.headBytes + bodyBytes);
    // The interim answer was given above; the library must not send a second one.
    if (head.expectContinue) request.erase(head.expectLineStart, head.expectLineEnd - head.expectLineStart);

    // A peer that half-closed after its request is answered, then the connection ends.
    bool last = served + 1 >= limits_.keepAliveMaxRequests || head.closeRequested || connection.peerClosed();
    GuardedStream stream(connection, std::move(request), limits_.writeStallSec);
    bool closed = false;
    process_request(stream, last, closed, nullptr);
    // `closed` is set by the library when the connection is not to be kept after this exchange.
    if (closed || last || stream.writeFailed()) break;
  }
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
  return true;
}

}  // namespace server
