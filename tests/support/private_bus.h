// A private D-Bus message bus for tests: its own dbus-daemon on a socket in a temporary folder,
// so that a test can put services on it and point the code under test at address().
//
//   testsupport::PrivateBus bus;
//   if (!bus.available()) GTEST_SKIP() << bus.problem();
//   setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str(), 1);
//
// The daemon is ended in the destructor. Where dbus-daemon is not installed, available() is false.
#pragma once

#include <memory>
#include <string>

namespace testsupport {

class TempDir;

class PrivateBus {
 public:
  PrivateBus();
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  bool available() const { return !address_.empty(); }
  const std::string& problem() const { return problem_; }
  const std::string& address() const { return address_; }

 private:
  std::unique_ptr<TempDir> dir_;
  int pid_ = -1;
  std::string address_;
  std::string problem_;
};

}  // namespace testsupport
