// The server's front line against hostile or slow clients: request heads and bodies are read and
// checked here, under limits and deadlines, before the HTTP library routes them.
//
//   server::HttpLimits limits;                                  // the defaults suit the app's API
//   limits.routes.push_back({"POST", "/vopa/qiro/api/reco/", 2 * 1024 * 1024, 30});
//   server::GuardedServer http(limits, log);                    // an httplib::Server
//   http.Post(...);  http.bind_to_port(host, port);  http.listen_after_bind();
//
// What a connection may cost, whatever the peer does:
// - the request line at most maxRequestLineBytes (414), at most maxHeaderCount header lines and
//   maxHeaderBytes for line and headers together (431); nothing larger is ever buffered;
// - the whole request (head and body) within its route's read time-out from its first byte (408);
//   an idle keep-alive connection is closed after keepAliveIdleSec;
// - a body larger than its route allows is refused from its Content-Length before it is read
//   (413); a body without a length (chunked) is refused (411); two different Content-Length values,
//   or a length together with Transfer-Encoding, are refused (400);
// - a reply that makes no progress for writeStallSec is abandoned and its connection closed.
// A client that half-closes its side after sending a request still gets its answer. Accepted
// sockets send without delay (TCP_NODELAY); the listen backlog and the worker pool are sized by
// the limits (http_limits.h).
#pragma once

#include <httplib.h>

#include <functional>
#include <string_view>

#include "server/http_limits.h"

namespace server {

// An httplib::Server whose connections are read by the guard above.
class GuardedServer : public httplib::Server {
 public:
  GuardedServer(HttpLimits limits, std::function<void(std::string_view)> log);

  const HttpLimits& limits() const { return limits_; }
  // After bind_to_port(): widens the listen queue to limits().listenBacklog.
  void applyBacklog();

 private:
  bool process_and_close_socket(socket_t sock) override;

  HttpLimits limits_;
  std::function<void(std::string_view)> log_;
};

}  // namespace server
