// The location service: the scripted backend, the trace lines every backend gets, and GeoClue2
// over D-Bus (a missing bus, and a stand-in service on a private bus).
#include "platform/runtime/engine.h"
#include "platform/runtime/log.h"
#include "platform/runtime/trace.h"
#include "platform/system/location.h"
#include "tests/support/private_bus.h"
#include "tests/support/temp_dir.h"

#include <dbus/dbus.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cfloat>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace loc = platform::location;
using loc::Status;

// Catches log and trace lines in lists, so the tests can check what the service reports as well as
// what it returns.
class LocationServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::log::setStderr(false);
    // Both sinks capture this fixture by pointer, so they must be gone before its lists are.
    // TearDown sees to that.
    platform::log::setSink([this](platform::log::Level, std::string_view text) { logLines.emplace_back(text); });
    platform::trace::setSink([this](double, std::string_view k, std::string_view d) {
      traceLines.push_back(std::string(k) + " " + std::string(d));
    });
  }
  // Besides the sinks, the bus address goes back to unset, because the environment belongs to the
  // whole process and would reach the tests that follow.
  void TearDown() override {
    platform::trace::setSink(nullptr);
    platform::log::setSink(nullptr);
    platform::log::setStderr(true);
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  }
  // Counts lines, not occurrences: a line that holds the text twice adds 1.
  int logged(const std::string& part) const {
    int n = 0;
    for (auto& l : logLines) n += l.find(part) != std::string::npos;
    return n;
  }
  // A clock set by hand. The scripted backend reads it through a lambda, so that test needs no
  // waiting.
  double now = 0;
  std::vector<std::string> logLines, traceLines;
  platform::Engine engine;
};

TEST_F(LocationServiceTest, ScriptedStatusesFollowTheClockFromEachStart) {
  loc::Reading fix{1.5f, -2.5f, 3, 4, 5.5};
  // The times in the script are offsets from start(). With a start at 10, running is due at 12 and
  // failed at 15.
  auto backend = std::make_unique<loc::ScriptedBackend>(
      loc::Script{true, {{2, Status::running}, {5, Status::failed}}, fix}, [this] { return now; });
  // Ownership moves into install() on the next line. The plain pointer is kept for the start and
  // stop counts and is good for as long as this backend stays installed.
  auto* scripted = backend.get();
  loc::install(engine, std::move(backend));

  EXPECT_TRUE(loc::isEnabledByUser());
  EXPECT_EQ(loc::status(), Status::stopped);
  now = 10;
  loc::start();
  EXPECT_EQ(loc::status(), Status::initialising);
  EXPECT_EQ(loc::lastData().latitude, 0.0f);  // no reading before the service runs
  // Just short of the offset the old status holds; at exactly 12 the new one is in force.
  now = 11.999;
  EXPECT_EQ(loc::status(), Status::initialising);
  now = 12;
  EXPECT_EQ(loc::status(), Status::running);
  EXPECT_EQ(loc::lastData().longitude, -2.5f);
  EXPECT_EQ(loc::lastData().timestamp, 5.5);
  now = 15;
  EXPECT_EQ(loc::status(), Status::failed);
  loc::stop();
  EXPECT_EQ(loc::status(), Status::stopped);
  // A second start counts from its own moment.
  now = 100;
  loc::start();
  EXPECT_EQ(loc::status(), Status::initialising);
  EXPECT_EQ(scripted->starts(), 2);
  EXPECT_EQ(scripted->stops(), 1);

  // One status line per change, not per question.
  EXPECT_EQ(traceLines, (std::vector<std::string>{"location status stopped", "location start",
                                                  "location status initialising", "location status running",
                                                  "location status failed", "location stop", "location start",
                                                  "location status initialising"}));
}

TEST_F(LocationServiceTest, DefaultBackendHasLocationOff) {
  // A null backend selects the default one.
  loc::install(engine, nullptr);
  EXPECT_FALSE(loc::isEnabledByUser());
}

TEST_F(LocationServiceTest, GeoClueFixesBecomeReadings) {
  struct Case {
    const char* what;
    loc::GeoClueLocation in;
    bool expected;
    float altitude;
  };
  // An altitude of -DBL_MAX counts as unknown and becomes 0, the same as a missing one. Without a
  // latitude or a longitude there is no reading at all.
  const std::vector<Case> cases = {
      {"complete", {-33.4489, -70.6693, 570.0, 12.0, 1703300000.5}, true, 570.0f},
      {"unknown altitude", {10.0, 20.0, -DBL_MAX, 30.0, 1.0}, true, 0.0f},
      {"no altitude", {10.0, 20.0, std::nullopt, 30.0, 1.0}, true, 0.0f},
      {"no latitude", {std::nullopt, 20.0, 1.0, 30.0, 1.0}, false, 0},
      {"no longitude", {10.0, std::nullopt, 1.0, 30.0, 1.0}, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = loc::readingFrom(c.in);
    ASSERT_EQ(r.has_value(), c.expected);
    // Cases that expect no reading end here, before anything is dereferenced.
    if (!r) continue;
    // Coordinates are narrowed from double to float, so the expected value is narrowed in the same
    // way. The timestamp stays a double: near 1703300000 neighbouring floats are 128 apart, and
    // the half second would be lost.
    EXPECT_EQ(r->latitude, static_cast<float>(*c.in.latitude));
    EXPECT_EQ(r->longitude, static_cast<float>(*c.in.longitude));
    EXPECT_EQ(r->altitude, c.altitude);
    EXPECT_EQ(r->timestamp, *c.in.timestamp);
  }
}

TEST_F(LocationServiceTest, WithoutABusGeoClueCountsAsOffSaidOnce) {
  testsupport::TempDir dir;
  // The socket path lies in a fresh directory and is not created. The address is set before the
  // backend is made, so the backend cannot have picked up another bus.
  std::string address = "unix:path=" + (dir / "no-bus-here").string();
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
  loc::install(engine, loc::makeDesktopBackend());
  EXPECT_FALSE(loc::isEnabledByUser());
  // Asked twice on purpose: the answer stays the same and the log still holds one line about it.
  EXPECT_FALSE(loc::isEnabledByUser());
  EXPECT_EQ(logged("location services count as off"), 1);
  // Started anyway, it fails instead of hanging or crashing.
  loc::start();
  EXPECT_EQ(loc::status(), Status::failed);
  loc::stop();
}

// A stand-in for GeoClue2 on a private bus: a manager with one client that, once started, reports
// one location.
class FakeGeoClue {
 public:
  // Connects, takes the service's name and starts the answering thread. If any of these steps
  // fails, ready() stays false and no thread runs, so callers must check it first.
  FakeGeoClue(const std::string& address, dbus_uint32_t level) : level_(level) {
    DBusError error;
    dbus_error_init(&error);
    // The backend under test lives in the same process. A private connection keeps the two sides
    // apart, and libdbus lets a user close just such a connection, as the destructor does.
    connection_ = dbus_connection_open_private(address.c_str(), &error);
    if (connection_) {
      // Losing the bus must not end the test process.
      dbus_connection_set_exit_on_disconnect(connection_, FALSE);
      // Registering comes first, since a connection needs its unique name before it can ask for
      // another. DO_NOT_QUEUE turns a name that is already taken into a failure instead of a place
      // in the waiting line.
      if (dbus_bus_register(connection_, &error) &&
          dbus_bus_request_name(connection_, "org.freedesktop.GeoClue2", DBUS_NAME_FLAG_DO_NOT_QUEUE, &error) ==
              DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER) {
        ready_ = true;
        thread_ = std::thread([this] { serve(); });
      }
    }
    dbus_error_free(&error);
  }
  ~FakeGeoClue() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (connection_) {
      dbus_connection_close(connection_);
      dbus_connection_unref(connection_);
    }
  }
  bool ready() const { return ready_; }
  // Returns a copy made under the lock, because the serving thread may be adding calls at the same
  // time.
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  static constexpr const char* clientPath = "/org/freedesktop/GeoClue2/Client/1";
  static constexpr const char* locationPath = "/org/freedesktop/GeoClue2/Location/1";

  void record(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }

  void serve() {
    while (!stop_) {
      // Waits at most 20 milliseconds for traffic, so the loop soon notices stop_ and the
      // destructor is not held up for long.
      dbus_connection_read_write(connection_, 20);
      // One read can bring in several messages, so the queue is emptied before the next wait. A
      // popped message belongs to this loop and is released here. Signals, such as the bus's own
      // notices, are passed over.
      while (DBusMessage* m = dbus_connection_pop_message(connection_)) {
        if (dbus_message_get_type(m) == DBUS_MESSAGE_TYPE_METHOD_CALL) handle(m);
        dbus_message_unref(m);
      }
    }
  }

  // Chooses by method name alone, without looking at the interface or, except to record it, the
  // object path. Every call gets a reply; a method not listed here, such as Stop or DeleteClient,
  // is recorded by name and gets an empty one.
  void handle(DBusMessage* call) {
    std::string member = dbus_message_get_member(call);
    DBusMessage* answer = dbus_message_new_method_return(call);
    DBusMessageIter top;
    dbus_message_iter_init_append(answer, &top);
    bool emit = false;
    // Any property asked for with Get is answered with the accuracy level, as a uint32 inside a
    // variant.
    if (member == "Get") {
      record("Get");
      DBusMessageIter variant;
      dbus_message_iter_open_container(&top, DBUS_TYPE_VARIANT, "u", &variant);
      dbus_message_iter_append_basic(&variant, DBUS_TYPE_UINT32, &level_);
      dbus_message_iter_close_container(&top, &variant);
    } else if (member == "GetClient") {
      record("GetClient");
      const char* path = clientPath;
      dbus_message_iter_append_basic(&top, DBUS_TYPE_OBJECT_PATH, &path);
    } else if (member == "Set") {
      // The arguments of Set are the interface, the property name and a variant with the value.
      // Text and uint32 values are recorded as text, for example "Set RequestedAccuracyLevel=8".
      // Another type would leave the value empty.
      DBusMessageIter args, variant;
      dbus_message_iter_init(call, &args);
      const char* iface = nullptr;
      const char* name = nullptr;
      dbus_message_iter_get_basic(&args, &iface);
      dbus_message_iter_next(&args);
      dbus_message_iter_get_basic(&args, &name);
      dbus_message_iter_next(&args);
      dbus_message_iter_recurse(&args, &variant);
      std::string value;
      if (dbus_message_iter_get_arg_type(&variant) == DBUS_TYPE_STRING) {
        const char* text = nullptr;
        dbus_message_iter_get_basic(&variant, &text);
        value = text;
      } else if (dbus_message_iter_get_arg_type(&variant) == DBUS_TYPE_UINT32) {
        dbus_uint32_t number = 0;
        dbus_message_iter_get_basic(&variant, &number);
        value = std::to_string(number);
      }
      record(std::string("Set ") + name + "=" + value);
    } else if (member == "Start") {
      record("Start");
      // The signal is held back until the reply to Start has been sent, so the client sees its
      // call succeed before the first location arrives.
      emit = true;
    } else if (member == "GetAll") {
      // The path is recorded too, which proves that the client asked for the location named in the
      // signal.
      record(std::string("GetAll ") + dbus_message_get_path(call));
      DBusMessageIter entries;
      dbus_message_iter_open_container(&top, DBUS_TYPE_ARRAY, "{sv}", &entries);
      appendDouble(entries, "Latitude", -33.4489);
      appendDouble(entries, "Longitude", -70.6693);
      appendDouble(entries, "Accuracy", 25.0);
      // Stands for an unknown altitude; the test expects it to arrive as 0.
      appendDouble(entries, "Altitude", -DBL_MAX);
      DBusMessageIter entry, variant, fields;
      dbus_message_iter_open_container(&entries, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
      const char* key = "Timestamp";
      dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
      // The timestamp is a structure of two uint64 values, seconds and microseconds. 1703300000
      // and 500000 must come out as 1703300000.5.
      dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "(tt)", &variant);
      dbus_message_iter_open_container(&variant, DBUS_TYPE_STRUCT, nullptr, &fields);
      dbus_uint64_t seconds = 1703300000, micros = 500000;
      dbus_message_iter_append_basic(&fields, DBUS_TYPE_UINT64, &seconds);
      dbus_message_iter_append_basic(&fields, DBUS_TYPE_UINT64, &micros);
      // Containers are closed from the inside out: the structure, the variant, the entry and then
      // the array.
      dbus_message_iter_close_container(&variant, &fields);
      dbus_message_iter_close_container(&entry, &variant);
      dbus_message_iter_close_container(&entries, &entry);
      dbus_message_iter_close_container(&top, &entries);
    } else {
      record(member);
    }
    dbus_connection_send(connection_, answer, nullptr);
    dbus_message_unref(answer);
    if (emit) {
      DBusMessage* signal = dbus_message_new_signal(clientPath, "org.freedesktop.GeoClue2.Client", "LocationUpdated");
      // The signal carries the previous and the new location. With no previous one the path is
      // "/".
      const char* before = "/";
      const char* after = locationPath;
      dbus_message_append_args(signal, DBUS_TYPE_OBJECT_PATH, &before, DBUS_TYPE_OBJECT_PATH, &after,
                               DBUS_TYPE_INVALID);
      dbus_connection_send(connection_, signal, nullptr);
      dbus_message_unref(signal);
    }
    // Sending just queues a message. The flush writes the reply and the signal out before the
    // thread waits again.
    dbus_connection_flush(connection_);
  }

  // Appends one name and double pair to the property map. The value has to sit in a variant, as
  // the "{sv}" signature of the array demands.
  static void appendDouble(DBusMessageIter& entries, const char* name, double value) {
    DBusMessageIter entry, variant;
    dbus_message_iter_open_container(&entries, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
    dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &name);
    dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "d", &variant);
    dbus_message_iter_append_basic(&variant, DBUS_TYPE_DOUBLE, &value);
    dbus_message_iter_close_container(&entry, &variant);
    dbus_message_iter_close_container(&entries, &entry);
  }

  dbus_uint32_t level_;
  DBusConnection* connection_ = nullptr;
  bool ready_ = false;
  // Set by the destructor's thread and read by the serving one, hence atomic.
  std::atomic<bool> stop_{false};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

TEST_F(LocationServiceTest, GeoClueOnTheSystemBus) {
  testsupport::PrivateBus bus;
  // A machine without a usable bus skips the test rather than failing it.
  if (!bus.available()) GTEST_SKIP() << bus.problem();
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str(), 1);

  {
    // Nobody owns the name: off at once, never started on demand.
    loc::install(engine, loc::makeDesktopBackend());
    EXPECT_FALSE(loc::isEnabledByUser());
    EXPECT_EQ(logged("GeoClue2 is not available"), 1);
  }
  {
    // Location switched off on the machine.
    FakeGeoClue service(bus.address(), 0);
    ASSERT_TRUE(service.ready());
    loc::install(engine, loc::makeDesktopBackend());
    EXPECT_FALSE(loc::isEnabledByUser());
  }

  FakeGeoClue service(bus.address(), 8);
  ASSERT_TRUE(service.ready());
  loc::install(engine, loc::makeDesktopBackend("qiro-test"));
  EXPECT_TRUE(loc::isEnabledByUser());
  loc::start();
  // The update arrives on the bus; asking again picks it up without blocking the caller for long.
  Status s = loc::status();
  // Polls for at most 200 rounds of 10 milliseconds, about two seconds of sleep, so a signal that
  // does not come fails the check below instead of hanging the test.
  for (int i = 0; i < 200 && s == Status::initialising; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    s = loc::status();
  }
  ASSERT_EQ(s, Status::running);
  loc::Reading r = loc::lastData();
  EXPECT_EQ(r.latitude, -33.4489f);
  EXPECT_EQ(r.longitude, -70.6693f);
  EXPECT_EQ(r.altitude, 0.0f);
  EXPECT_EQ(r.horizontalAccuracy, 25.0f);
  EXPECT_DOUBLE_EQ(r.timestamp, 1703300000.5);
  loc::stop();
  EXPECT_EQ(loc::status(), Status::stopped);
  // The full list in order. Despite the repeated status questions each call appears once, GetAll
  // comes after Start and its signal, and the client is stopped before it is deleted.
  EXPECT_EQ(service.calls(),
            (std::vector<std::string>{"Get", "GetClient", "Set DesktopId=qiro-test", "Set RequestedAccuracyLevel=8",
                                      "Start", "GetAll /org/freedesktop/GeoClue2/Location/1", "Stop",
                                      "DeleteClient"}));
}

}  // namespace
