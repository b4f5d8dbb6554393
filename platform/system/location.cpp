/*
 * Answers location requests through a backend held per engine, and traces starts, stops and
 * changes of status. The free functions at the end fetch the current engine's LocationService and
 * forward to its backend. ScriptedBackend derives its status from a clock and a list of steps.
 * GeoClueBackend talks D-Bus: start() obtains and configures a client, update signals then queue
 * on the connection, and status() or lastData() drain that queue. No thread runs here, so a fix is
 * noticed only when the caller polls one of those two.
 */
#include "platform/system/location.h"

#include <dbus/dbus.h>

#include <cfloat>
#include <cstdlib>

#include "platform/runtime/engine.h"
#include "platform/runtime/log.h"
#include "platform/runtime/trace.h"
#include "platform/runtime/trace_kinds.h"

namespace platform::location {

// The switch has no default label, so compilers can warn when an enumerator is added without a
// name. The last return covers a value outside the enum.
const char* toString(Status status) {
  switch (status) {
    case Status::initialising: return "initialising";
    case Status::running: return "running";
    case Status::failed: return "failed";
    case Status::stopped: return "stopped";
  }
  return "stopped";
}

// Altitude and accuracy degrade to 0 when absent or out of range, while a missing coordinate
// rejects the whole reading. The range checks come before the casts because converting a double
// that a float cannot represent is undefined. A NaN fails each comparison and so becomes 0 as
// well.
std::optional<Reading> readingFrom(const GeoClueLocation& l) {
  if (!l.latitude || !l.longitude) return std::nullopt;
  Reading r;
  r.latitude = static_cast<float>(*l.latitude);
  r.longitude = static_cast<float>(*l.longitude);
  // GeoClue says "unknown" with the lowest double; a float cannot hold it.
  r.altitude = l.altitude && *l.altitude > -FLT_MAX && *l.altitude < FLT_MAX ? static_cast<float>(*l.altitude) : 0.0f;
  // A negative accuracy is treated like a missing one: -1 gives 0, 25.5 stays 25.5.
  r.horizontalAccuracy = l.accuracy && *l.accuracy >= 0 && *l.accuracy < FLT_MAX ? static_cast<float>(*l.accuracy) : 0.0f;
  r.timestamp = l.timestamp.value_or(0.0);
  return r;
}

// ---- scripted ---------------------------------------------------------------------------------

ScriptedBackend::ScriptedBackend(Script script, std::function<double()> clock)
    : script_(std::move(script)), clock_(std::move(clock)) {}

// Leaves started_ and startedAt_ alone, so a script swapped in while running is measured from the
// earlier start.
void ScriptedBackend::setScript(Script script) { script_ = std::move(script); }

// With neither a clock nor an engine the time stands at 0, so only steps at 0 seconds or earlier
// can take effect.
double ScriptedBackend::now() const {
  if (clock_) return clock_();
  return Engine::exists() ? Engine::current().time() : 0.0;
}

bool ScriptedBackend::isEnabledByUser() { return script_.enabled; }

// Counts each call, but a start while already started does not restart the timeline. Only stop()
// followed by start() begins the steps again.
void ScriptedBackend::start() {
  ++starts_;
  if (started_) return;
  started_ = true;
  startedAt_ = now();
}

// Walks all steps and lets the last one in list order whose time has come win, so the steps should
// be listed by rising time. With {1, running} and {5, failed}, 0.5 s gives initialising, 3 s gives
// running and 6 s gives failed.
Status ScriptedBackend::status() {
  if (!started_) return Status::stopped;
  double since = now() - startedAt_;
  Status s = Status::initialising;
  for (const auto& [at, step] : script_.steps)
    if (since >= at) s = step;
  return s;
}

// The script's reading shows only while the status is running; otherwise the caller gets a zeroed
// Reading.
Reading ScriptedBackend::lastData() { return status() == Status::running ? script_.reading : Reading{}; }

void ScriptedBackend::stop() {
  ++stops_;
  started_ = false;
}

// ---- GeoClue2 ---------------------------------------------------------------------------------

namespace {

constexpr const char* service = "org.freedesktop.GeoClue2";
constexpr const char* managerPath = "/org/freedesktop/GeoClue2/Manager";
constexpr const char* managerInterface = "org.freedesktop.GeoClue2.Manager";
constexpr const char* clientInterface = "org.freedesktop.GeoClue2.Client";
constexpr const char* locationInterface = "org.freedesktop.GeoClue2.Location";
constexpr const char* propertiesInterface = "org.freedesktop.DBus.Properties";
constexpr const char* defaultSystemBus = "unix:path=/var/run/dbus/system_bus_socket";
constexpr dbus_uint32_t accuracyExact = 8;

// Closing before the unref is required for a private connection, which connect() opens. libdbus
// forbids closing a shared one this way.
struct ConnectionCloser {
  void operator()(DBusConnection* connection) const {
    dbus_connection_close(connection);
    dbus_connection_unref(connection);
  }
};
struct MessageUnref {
  void operator()(DBusMessage* message) const { dbus_message_unref(message); }
};
using Message = std::unique_ptr<DBusMessage, MessageUnref>;
// Owns a DBusError, which must be initialised before libdbus gets it and freed afterwards. Copying
// is off because two copies would free the same message.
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

// The type is checked first because get_basic writes whatever type the message holds into the
// given memory. Another type counts as not reported.
std::optional<double> readDouble(DBusMessageIter& variant) {
  if (dbus_message_iter_get_arg_type(&variant) != DBUS_TYPE_DOUBLE) return std::nullopt;
  double value = 0;
  dbus_message_iter_get_basic(&variant, &value);
  return value;
}

// (tt): seconds and microseconds.
std::optional<double> readTimestamp(DBusMessageIter& variant) {
  if (dbus_message_iter_get_arg_type(&variant) != DBUS_TYPE_STRUCT) return std::nullopt;
  DBusMessageIter fields;
  dbus_message_iter_recurse(&variant, &fields);
  // Both fields must be 64-bit unsigned, or there is no timestamp. The pair (1700000000, 250000)
  // becomes 1700000000.25.
  dbus_uint64_t parts[2] = {0, 0};
  for (auto& part : parts) {
    if (dbus_message_iter_get_arg_type(&fields) != DBUS_TYPE_UINT64) return std::nullopt;
    dbus_message_iter_get_basic(&fields, &part);
    dbus_message_iter_next(&fields);
  }
  return static_cast<double>(parts[0]) + static_cast<double>(parts[1]) / 1e6;
}

// The reply of Properties.GetAll: a{sv}. Entries of another shape are skipped.
GeoClueLocation readLocation(DBusMessage* reply) {
  GeoClueLocation l;
  DBusMessageIter top;
  // A reply that is empty or not an array gives a location with nothing set, which readingFrom()
  // then turns down for lack of coordinates.
  if (!dbus_message_iter_init(reply, &top) || dbus_message_iter_get_arg_type(&top) != DBUS_TYPE_ARRAY) return l;
  DBusMessageIter entries;
  dbus_message_iter_recurse(&top, &entries);
  for (; dbus_message_iter_get_arg_type(&entries) == DBUS_TYPE_DICT_ENTRY; dbus_message_iter_next(&entries)) {
    DBusMessageIter entry;
    dbus_message_iter_recurse(&entries, &entry);
    if (dbus_message_iter_get_arg_type(&entry) != DBUS_TYPE_STRING) continue;
    const char* key = nullptr;
    dbus_message_iter_get_basic(&entry, &key);
    // Moving on from the key fails when no value follows it. The continue still advances to the
    // next entry, because the step is in the loop header.
    if (!key || !dbus_message_iter_next(&entry) || dbus_message_iter_get_arg_type(&entry) != DBUS_TYPE_VARIANT) continue;
    DBusMessageIter variant;
    dbus_message_iter_recurse(&entry, &variant);
    std::string name = key;
    if (name == "Latitude") l.latitude = readDouble(variant);
    else if (name == "Longitude") l.longitude = readDouble(variant);
    else if (name == "Altitude") l.altitude = readDouble(variant);
    else if (name == "Accuracy") l.accuracy = readDouble(variant);
    else if (name == "Timestamp") l.timestamp = readTimestamp(variant);
  }
  return l;
}

// Holds one bus connection, opened on first need and kept across stop(), and at most one GeoClue2
// client, which lives from start() to stop(). A non-empty client_ is the sign that there is
// something to release.
class GeoClueBackend : public Backend {
 public:
  explicit GeoClueBackend(std::string desktopId) : desktopId_(std::move(desktopId)) {}
  // The body runs before the members are destroyed, so connection_ is still open for the Stop and
  // DeleteClient calls.
  ~GeoClueBackend() override {
    if (!client_.empty()) releaseClient();
  }

  // Reads one property of the manager and creates no client, so it can be asked before start().
  // Whatever keeps the level from being read counts as not enabled.
  bool isEnabledByUser() override {
    if (!connect()) return false;
    // Properties.Get(Manager, "AvailableAccuracyLevel"): 0 when location is switched off.
    Message call(dbus_message_new_method_call(service, managerPath, propertiesInterface, "Get"));
    const char* iface = managerInterface;
    const char* property = "AvailableAccuracyLevel";
    if (!call || !dbus_message_append_args(call.get(), DBUS_TYPE_STRING, &iface, DBUS_TYPE_STRING, &property,
                                           DBUS_TYPE_INVALID)) {
      return false;
    }
    std::string why;
    Message reply = ask(call.get(), why);
    if (!reply) {
      sayMissing("GeoClue2 is not available (" + why + ")");
      return false;
    }
    DBusMessageIter top, variant;
    // Properties.Get wraps its value in a variant, so the reply is opened in two steps, each with
    // its type checked before anything is read.
    if (!dbus_message_iter_init(reply.get(), &top) || dbus_message_iter_get_arg_type(&top) != DBUS_TYPE_VARIANT) {
      sayMissing("GeoClue2 gave an unreadable accuracy level");
      return false;
    }
    dbus_message_iter_recurse(&top, &variant);
    if (dbus_message_iter_get_arg_type(&variant) != DBUS_TYPE_UINT32) {
      sayMissing("GeoClue2 gave an unreadable accuracy level");
      return false;
    }
    dbus_uint32_t level = 0;
    dbus_message_iter_get_basic(&variant, &level);
    return level > 0;
  }

  // Does nothing while a client exists. Otherwise the old reading is dropped first, so lastData()
  // cannot return a fix from the previous run. Success leaves the status at initialising; only the
  // first readable fix in readFix() makes it running.
  void start() override {
    if (!client_.empty()) return;
    status_ = Status::initialising;
    reading_.reset();
    std::string why;
    if (!connect() || !makeClient(why)) {
      // connect() reports its own reason through sayMissing() and leaves why empty, hence the
      // fallback text here.
      log::warning("location: GeoClue2 did not start (" + (why.empty() ? std::string("no system bus") : why) + ")");
      status_ = Status::failed;
    }
  }

  Status status() override {
    if (status_ == Status::initialising || status_ == Status::running) pump();
    return status_;
  }

  // Drains the queue itself, so a caller that does not poll status() still gets the newest fix.
  // Before the first fix it returns a zeroed Reading.
  Reading lastData() override {
    if (status_ == Status::initialising || status_ == Status::running) pump();
    return reading_.value_or(Reading{});
  }

  // reading_ is kept, so lastData() still returns the last fix after a stop, until the next
  // start() clears it.
  void stop() override {
    if (!client_.empty()) releaseClient();
    status_ = Status::stopped;
  }

 private:
  bool connect() {
    if (connection_) return true;
    const char* configured = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    // An address variable that is set but empty counts as unset.
    std::string address = configured && *configured ? configured : defaultSystemBus;
    Error error;
    // A private connection belongs to this backend alone, so closing it cannot disturb other users
    // of libdbus in the process.
    std::unique_ptr<DBusConnection, ConnectionCloser> c(dbus_connection_open_private(address.c_str(), &error.value));
    if (!c) {
      sayMissing("no system bus (" + error.text("cannot connect") + ")");
      return false;
    }
    // libdbus would otherwise end the process when the bus goes away.
    dbus_connection_set_exit_on_disconnect(c.get(), FALSE);
    // A connection opened by address must register with the bus before it can send other messages.
    // On failure c closes it again.
    if (!dbus_bus_register(c.get(), &error.value)) {
      sayMissing("the system bus refused the connection (" + error.text("no reason") + ")");
      return false;
    }
    // Stored only once it is registered, so after a failure connection_ stays null and the next
    // call tries afresh.
    connection_ = std::move(c);
    return true;
  }

  // The flag is shared by all callers in this backend, so only the first reason reaches the log,
  // even if a later one differs.
  void sayMissing(const std::string& why) {
    if (!saidMissing_) log::info("location: " + why + "; location services count as off");
    saidMissing_ = true;
  }

  // Blocks until the reply, an error or the timeout; a null result means failure, with the reason
  // in why. Signals that arrive meanwhile stay queued on the connection for pump(). It needs an
  // open connection_.
  Message ask(DBusMessage* call, std::string& why) {
    // Asking must not start the service on a machine that does without it.
    dbus_message_set_auto_start(call, FALSE);
    Error error;
    Message reply(dbus_connection_send_with_reply_and_block(connection_.get(), call, replyTimeoutMs, &error.value));
    if (!reply) why = error.text("no reply");
    return reply;
  }

  // Properties.Set takes interface, name and a variant, so the value goes into a container whose
  // signature is the single type character. As libdbus expects, value is the address of the value:
  // for a string, a pointer to the char pointer.
  bool setClientProperty(const char* name, int type, const void* value, std::string& why) {
    Message call(dbus_message_new_method_call(service, client_.c_str(), propertiesInterface, "Set"));
    if (!call) return why = "out of memory", false;
    DBusMessageIter args, variant;
    dbus_message_iter_init_append(call.get(), &args);
    const char* iface = clientInterface;
    const char signature[2] = {static_cast<char>(type), 0};
    bool ok = dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &iface) &&
              dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &name) &&
              dbus_message_iter_open_container(&args, DBUS_TYPE_VARIANT, signature, &variant) &&
              dbus_message_iter_append_basic(&variant, type, value) &&
              dbus_message_iter_close_container(&args, &variant);
    if (!ok) return why = "out of memory", false;
    return static_cast<bool>(ask(call.get(), why));
  }

  // Runs GetClient, two property writes and Start in that order, each waiting up to 250 ms, so a
  // slow service can hold the caller for about a second. The properties must be set before Start,
  // since GeoClue2 checks the desktop id there. Once client_ is set, each failure path releases
  // it, so a failed start leaves no client behind.
  bool makeClient(std::string& why) {
    Message call(dbus_message_new_method_call(service, managerPath, managerInterface, "GetClient"));
    if (!call) return why = "out of memory", false;
    Message reply = ask(call.get(), why);
    if (!reply) return false;
    const char* path = nullptr;
    Error error;
    if (!dbus_message_get_args(reply.get(), &error.value, DBUS_TYPE_OBJECT_PATH, &path, DBUS_TYPE_INVALID) || !path) {
      why = "GetClient gave no client";
      return false;
    }
    client_ = path;
    const char* id = desktopId_.c_str();
    dbus_uint32_t level = accuracyExact;
    if (!setClientProperty("DesktopId", DBUS_TYPE_STRING, &id, why) ||
        !setClientProperty("RequestedAccuracyLevel", DBUS_TYPE_UINT32, &level, why)) {
      releaseClient();
      return false;
    }
    // The rule names this client's path, so the bus does not forward updates meant for other
    // clients. It is kept in match_ because removing a match takes the same text.
    match_ = "type='signal',sender='" + std::string(service) + "',interface='" + clientInterface +
             "',member='LocationUpdated',path='" + client_ + "'";
    // Without a reply wait: the match is in place before Start's reply comes back.
    dbus_bus_add_match(connection_.get(), match_.c_str(), nullptr);
    Message startCall(dbus_message_new_method_call(service, client_.c_str(), clientInterface, "Start"));
    if (!startCall || !ask(startCall.get(), why)) {
      releaseClient();
      return false;
    }
    return true;
  }

  // Best effort: the replies are waited for, but errors are dropped, since nothing can be done
  // about them here. client_ is cleared last because the calls and path still use its text.
  void releaseClient() {
    std::string why;
    if (connection_) {
      Message stopCall(dbus_message_new_method_call(service, client_.c_str(), clientInterface, "Stop"));
      if (stopCall) ask(stopCall.get(), why);
      Message del(dbus_message_new_method_call(service, managerPath, managerInterface, "DeleteClient"));
      const char* path = client_.c_str();
      if (del && dbus_message_append_args(del.get(), DBUS_TYPE_OBJECT_PATH, &path, DBUS_TYPE_INVALID)) ask(del.get(), why);
      if (!match_.empty()) dbus_bus_remove_match(connection_.get(), match_.c_str(), nullptr);
    }
    match_.clear();
    client_.clear();
  }

  // Takes what arrived without waiting: LocationUpdated(o old, o new) names the newest fix.
  void pump() {
    if (!connection_) return;
    // A timeout of 0 only moves what is ready. False means the connection is gone; the failed
    // status then stops status() and lastData() from pumping again.
    if (!dbus_connection_read_write(connection_.get(), 0)) {
      log::warning("location: the system bus went away");
      status_ = Status::failed;
      return;
    }
    // The queue also holds messages that are not location updates, which are dropped. With several
    // updates queued each is read in turn, so the last readable one remains. The path in after
    // points into m, which lives until the end of the round.
    while (Message m{dbus_connection_pop_message(connection_.get())}) {
      if (!dbus_message_is_signal(m.get(), clientInterface, "LocationUpdated")) continue;
      const char* before = nullptr;
      const char* after = nullptr;
      Error error;
      if (!dbus_message_get_args(m.get(), &error.value, DBUS_TYPE_OBJECT_PATH, &before, DBUS_TYPE_OBJECT_PATH, &after,
                                 DBUS_TYPE_INVALID) || !after) {
        log::warning("location: GeoClue2 sent an unreadable location update");
        continue;
      }
      readFix(after);
    }
  }

  void readFix(const char* path) {
    Message call(dbus_message_new_method_call(service, path, propertiesInterface, "GetAll"));
    const char* iface = locationInterface;
    if (!call || !dbus_message_append_args(call.get(), DBUS_TYPE_STRING, &iface, DBUS_TYPE_INVALID)) return;
    std::string why;
    Message reply = ask(call.get(), why);
    if (!reply) {
      log::warning("location: GeoClue2's location could not be read (" + why + ")");
      return;
    }
    std::optional<Reading> r = readingFrom(readLocation(reply.get()));
    if (!r) {
      log::warning("location: GeoClue2's location has no latitude or longitude");
      return;
    }
    // Reached only with a usable fix. Each failure above returns early and leaves the previous
    // reading and status as they were.
    reading_ = r;
    status_ = Status::running;
  }

  std::string desktopId_;
  std::unique_ptr<DBusConnection, ConnectionCloser> connection_;
  std::string client_;
  std::string match_;
  Status status_ = Status::stopped;
  std::optional<Reading> reading_;
  bool saidMissing_ = false;
};

// One engine's location state; see location.h.
class LocationService final : public Service {
 public:
  std::unique_ptr<Backend> backend = std::make_unique<ScriptedBackend>();
  // The status last traced or set by stop(); empty means the next status() writes a line whatever
  // it finds.
  std::optional<Status> seen;
};
LocationService& state() { return Engine::currentService<LocationService>(); }

}  // namespace

std::unique_ptr<Backend> makeDesktopBackend(std::string desktopId) {
  return std::make_unique<GeoClueBackend>(std::move(desktopId));
}
std::unique_ptr<ScriptedBackend> makeHeadlessBackend(Script script, std::function<double()> clock) {
  return std::make_unique<ScriptedBackend>(std::move(script), std::move(clock));
}

// Replacing the backend destroys the old one, and a GeoClueBackend releases its client as it goes.
void install(Engine& engine, std::unique_ptr<Backend> b) {
  LocationService& s = engine.use<LocationService>();
  s.backend = b ? std::move(b) : std::make_unique<ScriptedBackend>();
  s.seen.reset();
}
Backend& backend() { return *state().backend; }

bool isEnabledByUser() { return backend().isEnabledByUser(); }

void start() {
  trace::emit(trace::kind::location, "start");
  // Forgotten so that the new run traces its first status even if it equals the last one seen.
  state().seen.reset();
  backend().start();
}

// An empty seen differs from every status. After start(), polling initialising, initialising,
// running writes two lines, one for each change.
Status status() {
  Status s = backend().status();
  if (state().seen != s) trace::emit(trace::kind::location, std::string("status ") + toString(s));
  state().seen = s;
  return s;
}

Reading lastData() { return backend().lastData(); }

void stop() {
  trace::emit(trace::kind::location, "stop");
  backend().stop();
  // Marks the stop as already seen, so asking for the status right after it adds no "status
  // stopped" line.
  state().seen = Status::stopped;
}

}  // namespace platform::location
