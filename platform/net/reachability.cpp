/*
 * Answers whether the current engine is offline, on carrier data or on a local network, asking
 * over D-Bus when nothing newer is at hand. reachability() tries the override, then the kept
 * answer, then the probe. The built-in probe opens a private bus connection, reads one property
 * map and lets fromNetworkManager judge the numbers. A failed bus step comes back as nullopt with
 * a reason, which reachability() turns into carrierData and a longer wait before the next probe.
 * The setters change the same Cache that reachability() reads, so a new probe or clock also drops
 * the kept answer.
 */
#include "platform/net/reachability.h"

#include <dbus/dbus.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/runtime/engine.h"
#include "platform/runtime/log.h"

namespace platform::net {

namespace {

constexpr const char* managerName = "org.freedesktop.NetworkManager";
constexpr const char* managerPath = "/org/freedesktop/NetworkManager";
constexpr const char* defaultSystemBus = "unix:path=/var/run/dbus/system_bus_socket";
// The probe runs on the frame thread; a slow NetworkManager must not hold a frame for long.
constexpr int replyTimeoutMs = 250;

// NMState
constexpr std::uint32_t stateConnectedLocal = 50;
constexpr std::uint32_t stateAsleep = 10;
// NMConnectivityState
constexpr std::uint32_t connectivityNone = 1;
// NMMetered
constexpr std::uint32_t meteredUnknown = 0;
constexpr std::uint32_t meteredYes = 1;
constexpr std::uint32_t meteredGuessYes = 3;

// A private connection has to be closed before its last reference goes; unref alone does not close
// it, so the order of the two calls matters.
struct ConnectionCloser {
  void operator()(DBusConnection* connection) const {
    dbus_connection_close(connection);
    dbus_connection_unref(connection);
  }
};
struct MessageUnref {
  void operator()(DBusMessage* message) const { dbus_message_unref(message); }
};
// Ties a DBusError to a scope: libdbus needs it initialised before use and freed afterwards. A
// copy would free the same message twice, hence no copying.
struct Error {
  DBusError value;
  Error() { dbus_error_init(&value); }
  ~Error() { dbus_error_free(&value); }
  Error(const Error&) = delete;
  Error& operator=(const Error&) = delete;
  std::string text(const char* fallback) const {
    return dbus_error_is_set(&value) && value.message ? std::string(value.message) : std::string(fallback);
  }
};

std::optional<std::uint32_t> readUint(DBusMessageIter& variant) {
  // The type is checked first because get_basic writes as many bytes as the actual type has; a
  // string would put a pointer into the four bytes of `value`.
  if (dbus_message_iter_get_arg_type(&variant) != DBUS_TYPE_UINT32) return std::nullopt;
  dbus_uint32_t value = 0;
  dbus_message_iter_get_basic(&variant, &value);
  return value;
}

// The reply of Properties.GetAll: a{sv}. Entries of another shape are skipped.
NetworkManagerReport readProperties(DBusMessage* reply) {
  NetworkManagerReport report;
  DBusMessageIter top;
  // A reply without arguments, or with something other than an array, gives an empty report, which
  // fromNetworkManager reads as carrierData.
  if (!dbus_message_iter_init(reply, &top) || dbus_message_iter_get_arg_type(&top) != DBUS_TYPE_ARRAY) {
    return report;
  }
  DBusMessageIter entries;
  dbus_message_iter_recurse(&top, &entries);
  for (; dbus_message_iter_get_arg_type(&entries) == DBUS_TYPE_DICT_ENTRY; dbus_message_iter_next(&entries)) {
    DBusMessageIter entry;
    dbus_message_iter_recurse(&entries, &entry);
    if (dbus_message_iter_get_arg_type(&entry) != DBUS_TYPE_STRING) continue;
    const char* key = nullptr;
    // The key points into the reply and is not ours to free; it is valid while the message lives.
    dbus_message_iter_get_basic(&entry, &key);
    if (!key || !dbus_message_iter_next(&entry) || dbus_message_iter_get_arg_type(&entry) != DBUS_TYPE_VARIANT) {
      continue;
    }
    DBusMessageIter variant;
    dbus_message_iter_recurse(&entry, &variant);
    std::string name = key;
    // A property of an unexpected type is stored as nullopt, just like one that was not sent.
    if (name == "State") report.state = readUint(variant);
    else if (name == "Connectivity") report.connectivity = readUint(variant);
    else if (name == "Metered") report.metered = readUint(variant);
  }
  return report;
}

// Makes one blocking GetAll call on a connection of its own, closed on return. `why` is set only
// when the result is nullopt. The one Error can serve each libdbus call because a failure returns
// before the next call, which needs it unset.
std::optional<NetworkManagerReport> askNetworkManager(std::string& why) {
  const char* configured = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
  // A variable that is set but empty counts as unset.
  std::string address = configured && *configured ? configured : defaultSystemBus;
  Error error;
  std::unique_ptr<DBusConnection, ConnectionCloser> connection(
      dbus_connection_open_private(address.c_str(), &error.value));
  if (!connection) {
    why = error.text("no system bus");
    return std::nullopt;
  }
  // libdbus would otherwise end the process when the bus goes away.
  dbus_connection_set_exit_on_disconnect(connection.get(), FALSE);
  // Opening by address only connects; the bus routes no method calls for a client until it has
  // registered.
  if (!dbus_bus_register(connection.get(), &error.value)) {
    why = error.text("system bus refused the connection");
    return std::nullopt;
  }
  std::unique_ptr<DBusMessage, MessageUnref> call(
      dbus_message_new_method_call(managerName, managerPath, "org.freedesktop.DBus.Properties", "GetAll"));
  // append_args takes the address of the value, so the string needs a pointer variable. GetAll
  // expects an interface name, here the same text as the bus name.
  const char* interface = managerName;
  if (!call || !dbus_message_append_args(call.get(), DBUS_TYPE_STRING, &interface, DBUS_TYPE_INVALID)) {
    why = "out of memory";
    return std::nullopt;
  }
  // Asking must not start NetworkManager on a machine that does without it.
  dbus_message_set_auto_start(call.get(), FALSE);
  // A timeout and an error reply both arrive as null with the error set.
  std::unique_ptr<DBusMessage, MessageUnref> reply(
      dbus_connection_send_with_reply_and_block(connection.get(), call.get(), replyTimeoutMs, &error.value));
  if (!reply) {
    why = error.text("no reply");
    return std::nullopt;
  }
  return readProperties(reply.get());
}

// One engine's answer and what it comes from; see reachability.h.
struct Cache final : Service {
  std::optional<Reachability> override;
  Probe probe;
  std::function<double()> clock;
  // While false, askedAt, validFor and answer mean nothing and the next call probes.
  bool have = false;
  double askedAt = 0.0;
  // Seconds from askedAt: cacheSeconds after a real answer, retrySeconds after a probe that could
  // not tell.
  double validFor = 0.0;
  Reachability answer = Reachability::carrierData;
  bool managerMissing = false;  // the last NetworkManager probe failed (and said so)
};

Cache& cache() { return Engine::currentService<Cache>(); }

double realSeconds() {
  // The first call fixes the zero point; the cache uses differences only. A steady clock does not
  // jump when the system time is set.
  static const auto start = std::chrono::steady_clock::now();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::optional<Reachability> probeNetworkManager() {
  Cache& c = cache();
  std::string why;
  std::optional<NetworkManagerReport> report = askNetworkManager(why);
  if (!report) {
    // One message per outage: fail, fail, succeed, fail logs on the first and the last failure.
    if (!c.managerMissing) {
      platform::log::info("reachability: NetworkManager not available (" + why + "); assuming carrier data");
    }
    c.managerMissing = true;
    return std::nullopt;
  }
  c.managerMissing = false;
  return fromNetworkManager(*report);
}

}  // namespace

Reachability fromNetworkManager(const NetworkManagerReport& report) {
  // Connectivity is judged first, so "none" wins even with state 70 and an unmetered link. An
  // absent value compares unequal to every number and falls through to the next test.
  if (report.connectivity == connectivityNone) return Reachability::notReachable;
  // Asleep, disconnected, disconnecting and connecting: no usable connection yet. Unknown (0)
  // says nothing.
  if (report.state && *report.state >= stateAsleep && *report.state < stateConnectedLocal) {
    return Reachability::notReachable;
  }
  // A connection whose cost cannot be told counts as carrier data: asking once too often costs a
  // tap, not asking costs the user's data plan.
  if (!report.metered || *report.metered == meteredUnknown || report.metered == meteredYes ||
      report.metered == meteredGuessYes)
    return Reachability::carrierData;
  return Reachability::localNetwork;
}

Reachability reachability() {
  Cache& c = cache();
  // The override leaves the cache untouched, so clearing it brings back the kept answer if that
  // has not expired.
  if (c.override) return *c.override;
  double now = c.clock ? c.clock() : realSeconds();
  // Asked at 10.0 with an answer, the cache serves 11.9 and probes again at 12.0; after a failed
  // probe the next one comes at 40.0.
  if (c.have && now - c.askedAt < c.validFor) return c.answer;

  std::optional<Reachability> probed = c.probe ? c.probe() : probeNetworkManager();
  Reachability answer = probed.value_or(Reachability::carrierData);
  if (!c.have || answer != c.answer) platform::log::info(std::string("reachability: ") + toString(answer));
  c.have = true;
  // `now` was read before the probe ran, so time spent waiting for a reply counts against the
  // answer's life.
  c.askedAt = now;
  c.validFor = probed ? cacheSeconds : retrySeconds;
  c.answer = answer;
  return answer;
}

void setOverride(std::optional<Reachability> kind) { cache().override = kind; }
std::optional<Reachability> currentOverride() { return cache().override; }

const char* toString(Reachability kind) {
  switch (kind) {
    case Reachability::notReachable: return "notReachable";
    case Reachability::carrierData: return "carrierData";
    case Reachability::localNetwork: return "localNetwork";
  }
  // Reached only by a value outside the enumerators.
  return "localNetwork";
}

std::optional<Reachability> parseReachability(std::string_view text) {
  if (text == "notReachable" || text == "none") return Reachability::notReachable;
  if (text == "carrierData" || text == "carrier") return Reachability::carrierData;
  if (text == "localNetwork" || text == "local") return Reachability::localNetwork;
  return std::nullopt;
}

void setProbe(Probe probe) {
  Cache& c = cache();
  c.probe = std::move(probe);
  c.have = false;
  // Lets the built-in probe report a missing manager again after a switch.
  c.managerMissing = false;
}

void setClock(std::function<double()> clock) {
  Cache& c = cache();
  c.clock = std::move(clock);
  // askedAt was read from the previous clock and cannot be compared with times from the new one.
  c.have = false;
}

}  // namespace platform::net
