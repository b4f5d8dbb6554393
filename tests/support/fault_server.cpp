/*
 * Runs an httplib server on a background thread and answers each request from a table of routes
 * that a test may change meanwhile. Handlers record the request, copy its route, and send a plain,
 * chunked, truncated or repeating body. One mutex and one condition variable serve both the tests
 * waiting for events and the handlers pausing between pieces. Shutdown sets the stop flag, wakes
 * the pauses, stops the server and joins its thread, in that order. RefusedPort is separate and
 * merely holds a port without listening.
 */
#include "tests/support/fault_server.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace testsupport {

namespace {

bool sameName(std::string_view a, std::string_view b) {
  // The sizes are compared first because std::equal takes b's length on trust. The casts matter as
  // std::tolower is undefined for negative char values.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::chrono::duration<double> seconds(double s) { return std::chrono::duration<double>(s); }

struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
  void operator()(X509* cert) const { X509_free(cert); }
};

// A TLS server whose certificate signs itself: valid for 127.0.0.1 for an hour, trusted by nobody.
std::unique_ptr<httplib::Server> selfSignedServer() {
  std::unique_ptr<EVP_PKEY, KeyFree> key(EVP_EC_gen("P-256"));
  std::unique_ptr<X509, CertFree> cert(X509_new());
  if (!key || !cert) throw std::runtime_error("fault server: no key or certificate");
  // Versions are numbered from zero, so 2 stands for X.509 version 3.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  // Starts a minute in the past, so that the certificate is already valid when the first client
  // connects.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
  X509_set_pubkey(cert.get(), key.get());
  // This points into the certificate, which keeps ownership; entries added to it change the
  // subject directly.
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  // Issuer and subject are the same name, as self-signing requires. The signature covers all the
  // fields, so signing has to come after the last change.
  X509_set_issuer_name(cert.get(), name);
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0) throw std::runtime_error("fault server: cannot sign");
  // The server takes its own references to both.
  auto server = std::make_unique<httplib::SSLServer>(cert.get(), key.get());
  if (!server->is_valid()) throw std::runtime_error("fault server: TLS set-up failed");
  return server;
}

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (sameName(key, name)) return value;
  }
  return std::nullopt;
}

struct FaultServer::Impl {
  std::unique_ptr<httplib::Server> server;
  std::string scheme;
  std::thread thread;
  int port = 0;

  // Guards the routes, requests, hangUps and stopping. Mutable because the const waitFor() and the
  // const getters need it.
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::map<std::string, Route> routes;
  std::vector<RecordedRequest> requests;
  int hangUps = 0;
  bool stopping = false;

  // Waits for the given time unless the server stops first; false when it stops.
  bool pause(double delay) {
    std::unique_lock lock(mutex);
    // Waiting releases the lock, so other requests go on meanwhile. A notification for some other
    // change only rechecks the flag and the wait resumes; once stopping is set, later calls return
    // false at once.
    return !changed.wait_for(lock, seconds(delay), [this] { return stopping; });
  }

  void handle(const httplib::Request& request, httplib::Response& response) {
    RecordedRequest record{request.method, request.path, request.target, request.body, {}};
    for (const auto& [key, value] : request.headers) {
      // The library files the peer's addresses among the headers; they never crossed the wire.
      if (key == "REMOTE_ADDR" || key == "REMOTE_PORT" || key == "LOCAL_ADDR" || key == "LOCAL_PORT") continue;
      record.headers.emplace_back(key, value);
    }
    Route route;
    bool found = false;
    {
      // The route is copied out under the lock, so the test can replace it while this reply is
      // still being sent. The request is recorded before any delay, which lets a test see it while
      // the reply is pending.
      std::lock_guard lock(mutex);
      requests.push_back(std::move(record));
      if (auto it = routes.find(request.path); it != routes.end()) {
        route = it->second;
        found = true;
      }
    }
    // Tests and pausing handlers share the condition variable, so waking just one could wake the
    // wrong one.
    changed.notify_all();
    if (!found) {
      response.status = 404;
      response.set_content("no route", "text/plain");
      return;
    }
    if (route.delaySeconds > 0 && !pause(route.delaySeconds)) {
      response.status = 503;
      response.set_content("server stopping", "text/plain");
      return;
    }
    response.status = route.status;
    for (const auto& [key, value] : route.headers) response.set_header(key, value);
    // An empty body cannot be repeated, and the remainder taken below would divide by zero, so
    // such a route falls through to the ordinary replies.
    if ((route.endless || route.announcedLength) && !route.body.empty()) {
      // The library calls the provider after handle() has returned, when the local route is gone,
      // so the body is kept alive by shared ownership.
      auto pattern = std::make_shared<std::string>(route.body);
      auto repeat = [this, pattern, chunkBytes = route.chunkBytes, chunkDelay = route.chunkDelaySeconds](
                        std::size_t offset, std::size_t left, httplib::DataSink& sink) {
        if (chunkDelay > 0 && !pause(chunkDelay)) return false;
        {
          // Checked even without a chunk delay: an endless reply would otherwise keep its thread
          // busy and the destructor's join would not return.
          std::lock_guard lock(mutex);
          if (stopping) return false;
        }
        // Each call goes at most to the end of the pattern. With "abc" and offset 7 the start is 1
        // and the piece is "bc", or "b" when only one byte is left.
        std::size_t start = offset % pattern->size();
        std::size_t piece = std::min(pattern->size() - start, left);
        if (chunkBytes > 0) piece = std::min(piece, chunkBytes);
        return sink.write(pattern->data() + start, piece);
      };
      // An announced length takes precedence over endless when both are set.
      if (route.announcedLength) {
        response.set_content_provider(static_cast<std::size_t>(*route.announcedLength), route.contentType,
                                      [repeat](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                        return repeat(offset, length, sink);
                                      });
      } else {
        response.set_chunked_content_provider(route.contentType, [repeat](std::size_t offset, httplib::DataSink& sink) {
          return repeat(offset, SIZE_MAX, sink);
        });
      }
      return;
    }
    if (route.chunkBytes == 0 && !route.truncateAfter && !route.chunked) {
      response.set_content(route.body, route.contentType);
      return;
    }
    auto body = std::make_shared<std::string>(route.body);
    // Clamped to the body: for 10 bytes, a cut after 4 gives 4 and a cut after 20 gives 10, which
    // is no cut.
    std::size_t limit = std::min(route.truncateAfter.value_or(body->size()), body->size());
    // Shared by the two callbacks below, so that the second can tell an ending chosen here from a
    // client that left.
    auto cutByUs = std::make_shared<bool>(false);
    // One piece per call; false ends the reply early and closes the connection.
    auto sendPiece = [this, body, limit, cutByUs, chunkBytes = route.chunkBytes,
                      chunkDelay = route.chunkDelaySeconds](std::size_t offset, httplib::DataSink& sink) {
      // With a limit of 4 and chunks of 3, the calls send 3 bytes, then 1, and the third ends the
      // reply. A pause broken off by shutdown counts as our own ending too.
      if (offset >= limit || (chunkDelay > 0 && !pause(chunkDelay))) {
        *cutByUs = true;
        return false;
      }
      std::size_t piece = limit - offset;
      if (chunkBytes > 0) piece = std::min(piece, chunkBytes);
      return sink.write(body->data() + offset, piece);
    };
    auto released = [this, cutByUs](bool success) {
      if (success || *cutByUs) return;
      {
        std::lock_guard lock(mutex);
        ++hangUps;
      }
      changed.notify_all();
    };
    if (route.chunked) {
      response.set_chunked_content_provider(
          route.contentType,
          [sendPiece, body, limit](std::size_t offset, httplib::DataSink& sink) {
            // The closing chunk is sent only for an uncut body. A truncated reply ends without it,
            // which is how the client can notice the loss.
            if (offset >= body->size() && limit == body->size()) {
              sink.done();
              return true;
            }
            return sendPiece(offset, sink);
          },
          released);
    } else {
      response.set_content_provider(
          body->size(), route.contentType,
          [sendPiece](std::size_t offset, std::size_t, httplib::DataSink& sink) { return sendPiece(offset, sink); },
          released);
    }
  }

  // The condition runs with the mutex held, so it may read the guarded fields directly but must
  // not lock the mutex itself.
  template <typename Condition>
  bool waitFor(double maxSeconds, Condition condition) const {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, seconds(maxSeconds), condition);
  }
};

FaultServer::FaultServer(Transport transport) : impl_(std::make_unique<Impl>()) {
  ::signal(SIGPIPE, SIG_IGN);
  Impl& impl = *impl_;
  impl.server = transport == Transport::https ? selfSignedServer() : std::make_unique<httplib::Server>();
  impl.scheme = transport == Transport::https ? "https" : "http";
  // Holding a plain reference is enough: Impl stays at one heap address and the destructor joins
  // the thread before freeing it.
  auto handler = [&impl](const httplib::Request& request, httplib::Response& response) {
    impl.handle(request, response);
  };
  impl.server->Get(".*", handler);
  impl.server->Post(".*", handler);
  impl.server->Put(".*", handler);
  impl.server->Patch(".*", handler);
  impl.server->Delete(".*", handler);
  impl.server->Options(".*", handler);
  // Short idle times keep the destructor quick when a client keeps its connection open.
  impl.server->set_keep_alive_timeout(1);
  impl.server->set_read_timeout(5);
  impl.server->set_write_timeout(5);
  // Bound here rather than on the thread, so the port is known on return and a failure can be
  // thrown. The throw has to precede the thread's start, as destroying a joinable std::thread ends
  // the process.
  impl.port = impl.server->bind_to_any_port("127.0.0.1");
  if (impl.port <= 0) throw std::runtime_error("fault server: cannot listen on 127.0.0.1");
  impl.thread = std::thread([&impl] { impl.server->listen_after_bind(); });
  // stop() only works once the accept loop runs.
  while (!impl.server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FaultServer::~FaultServer() {
  {
    // Setting the flag under the lock keeps a handler from missing the wake-up between testing the
    // flag and going to sleep.
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->changed.notify_all();
  impl_->server->stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

int FaultServer::port() const { return impl_->port; }

std::string FaultServer::url(std::string_view path) const {
  return impl_->scheme + "://127.0.0.1:" + std::to_string(impl_->port) + std::string(path);
}

void FaultServer::route(std::string path, Route route) {
  std::lock_guard lock(impl_->mutex);
  // The key is compared exactly with the request's path, so it must not contain a query.
  impl_->routes[std::move(path)] = std::move(route);
}

std::vector<RecordedRequest> FaultServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

int FaultServer::clientHangUps() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->hangUps;
}

bool FaultServer::waitForRequests(std::size_t count, double maxSeconds) const {
  // Counts from the server's start, not from this call, so it returns at once when enough requests
  // have already come.
  return impl_->waitFor(maxSeconds, [&] { return impl_->requests.size() >= count; });
}

bool FaultServer::waitForClientHangUps(int count, double maxSeconds) const {
  return impl_->waitFor(maxSeconds, [&] { return impl_->hangUps >= count; });
}

RefusedPort::RefusedPort() {
  // Bound but not listening: the kernel refuses connections, and no other test can take the port.
  socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socket_ < 0) throw std::runtime_error("refused port: no socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free one, which getsockname() then reads back.
  address.sin_port = 0;
  socklen_t size = sizeof address;
  if (::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    ::close(socket_);
    // The destructor does not run when a constructor throws, so the socket is closed by hand
    // first.
    throw std::runtime_error("refused port: cannot bind 127.0.0.1");
  }
  port_ = ntohs(address.sin_port);
}

RefusedPort::~RefusedPort() {
  if (socket_ >= 0) ::close(socket_);
}

std::string RefusedPort::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

}  // namespace testsupport
