// The device's location service: whether the user allows it, start, status, the last reading, stop.
//
//   if (!platform::location::isEnabledByUser()) return;
//   platform::location::start();
//   while (platform::location::status() == platform::location::Status::initialising) co_await ...;
//   platform::location::Reading r = platform::location::lastData();
//   platform::location::stop();
//
// A backend does the work: on a desktop GeoClue2 on the system bus (a missing bus or service
// means "not enabled", said once in the log), headless a scripted one that tests and the runner
// set up. Whatever the backend, start and stop write the trace line "location start|stop", and a
// status that differs from the one seen before writes "location status STATUS" when it is asked
// for. Main thread only.
//
// The backend and the status last seen are a service of the current engine, so each engine has
// its own:
//   platform::location::install(engine, platform::location::makeDesktopBackend());
// An engine that was given none gets a scripted backend with location switched off.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform {
class Engine;
}

namespace platform::location {

enum class Status { initialising, running, failed, stopped };

// "initialising", "running", "failed", "stopped".
const char* toString(Status status);

// Degrees, metres above sea level, metres; the timestamp is seconds since 1970.
struct Reading {
  float latitude = 0;
  float longitude = 0;
  float altitude = 0;
  float horizontalAccuracy = 0;
  double timestamp = 0;
};

class Backend {
 public:
  virtual ~Backend() = default;
  virtual bool isEnabledByUser() = 0;
  virtual void start() = 0;
  virtual Status status() = 0;
  virtual Reading lastData() = 0;
  virtual void stop() = 0;
};

// What the scripted backend does: whether the user allows location, the statuses it goes through
// after each start (seconds after that start, status; before the first step it is
// initialising), and the reading it reports.
struct Script {
  bool enabled = false;
  std::vector<std::pair<double, Status>> steps;
  Reading reading;
};

// The scripted backend counts on `clock` (seconds; the engine's clock when empty). Its default
// script has location switched off, so that nothing leaves the machine unless a test or the
// runner asks for it.
class ScriptedBackend : public Backend {
 public:
  explicit ScriptedBackend(Script script = {}, std::function<double()> clock = {});
  void setScript(Script script);
  bool isEnabledByUser() override;
  void start() override;
  Status status() override;
  Reading lastData() override;
  void stop() override;
  int starts() const { return starts_; }
  int stops() const { return stops_; }

 private:
  double now() const;
  Script script_;
  std::function<double()> clock_;
  bool started_ = false;
  double startedAt_ = 0;
  int starts_ = 0, stops_ = 0;
};

// GeoClue2 over libdbus on the system bus ($DBUS_SYSTEM_BUS_ADDRESS or the standard socket).
// Calls wait at most replyTimeoutMs and never start the service. `desktopId` names the app to
// GeoClue's permission agent.
std::unique_ptr<Backend> makeDesktopBackend(std::string desktopId = "qiro");
// The scripted backend (see above).
std::unique_ptr<ScriptedBackend> makeHeadlessBackend(Script script = {}, std::function<double()> clock = {});
inline constexpr int replyTimeoutMs = 250;

// Installs the location service with this backend into the engine (or gives the installed one
// this backend; null: the default scripted one). The status seen so far is forgotten.
void install(Engine& engine, std::unique_ptr<Backend> backend);
// The current engine's backend.
Backend& backend();

bool isEnabledByUser();
void start();
Status status();
Reading lastData();
void stop();

// ---- GeoClue2 pieces, exposed for tests -------------------------------------------------------
// GeoClue2's Location properties; a property it did not report is left out.
struct GeoClueLocation {
  std::optional<double> latitude, longitude, altitude, accuracy;
  std::optional<double> timestamp;  // seconds (the (tt) pair of seconds and microseconds)
};
// A reading from the properties; nothing unless latitude and longitude are present. An unknown
// altitude (GeoClue reports -DBL_MAX) becomes 0.
std::optional<Reading> readingFrom(const GeoClueLocation& location);

}  // namespace platform::location
