/*
 * Checks how the network answer is chosen: a set override comes first, then a kept answer while it
 * is still fresh, then the probe, which asks NetworkManager over D-Bus when no replacement is
 * installed. The fixture supplies a clock that tests step by hand, so expiry needs no waiting, and
 * collects log lines for counting. The last test runs the real bus query against a fake service
 * that answers from its own thread on a private bus. Hooks are set through free functions and
 * capture the fixture or locals, so they are reset around each test.
 */
#include <dbus/dbus.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <variant>

#include "platform/runtime/engine.h"
#include "platform/net/reachability.h"
#include "platform/runtime/log.h"
#include "tests/support/private_bus.h"
#include "tests/support/temp_dir.h"

namespace {

using platform::net::NetworkManagerReport;
using platform::net::Reachability;

class ReachabilityTest : public ::testing::Test {
 protected:
  // As a member it is built before SetUp and destroyed after TearDown, so the hook calls in both
  // run while it exists.
  platform::Engine engine;  // the answer and its override are the engine's
  void SetUp() override {
    platform::net::setOverride(std::nullopt);
    platform::net::setClock([this] { return now; });
    platform::net::setProbe({});
    platform::log::setStderr(false);
    platform::log::setSink([this](platform::log::Level, std::string_view text) { logLines.emplace_back(text); });
  }

  void TearDown() override {
    // The clock and sink hold `this`, so they must be gone before the fixture is destroyed.
    platform::net::setOverride(std::nullopt);
    platform::net::setProbe({});
    platform::net::setClock({});
    platform::log::setSink({});
    platform::log::setStderr(true);
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  }

  int logged(const std::string& part) const {
    return static_cast<int>(std::count_if(logLines.begin(), logLines.end(),
                                          [&](const std::string& line) { return line.find(part) != std::string::npos; }));
  }

  double now = 0.0;
  std::vector<std::string> logLines;
};

TEST_F(ReachabilityTest, OverrideWinsWithoutAskingTheProbe) {
  int asked = 0;
  platform::net::setProbe([&] {
    ++asked;
    return std::optional(Reachability::localNetwork);
  });
  for (Reachability kind : {Reachability::notReachable, Reachability::carrierData, Reachability::localNetwork}) {
    platform::net::setOverride(kind);
    EXPECT_EQ(platform::net::reachability(), kind) << platform::net::toString(kind);
    EXPECT_EQ(platform::net::currentOverride(), kind);
  }
  EXPECT_EQ(asked, 0);
  platform::net::setOverride(std::nullopt);
  EXPECT_EQ(platform::net::reachability(), Reachability::localNetwork);
  // The first call after clearing the override reaches the probe, so the overridden answers were
  // not kept as if they had been probed.
  EXPECT_EQ(asked, 1);
}

TEST_F(ReachabilityTest, NetworkManagerReportsMapToReachability) {
  struct Case {
    const char* what;
    // In the order state, connectivity, metered; nullopt stands for a property that was not
    // reported.
    NetworkManagerReport report;
    Reachability expected;
  };
  // State and connectivity are judged before metered: {40, 0, 1} is notReachable although metered,
  // and connectivity 1 is enough without a state. State 0 does not count as disconnected, so {0,
  // 0, 1} goes on to the metered value.
  const std::vector<Case> cases = {
      {"metered", {70, 4, 1}, Reachability::carrierData},
      {"guessed metered", {70, 4, 3}, Reachability::carrierData},
      {"not metered", {70, 4, 2}, Reachability::localNetwork},
      {"guessed not metered", {70, 4, 4}, Reachability::localNetwork},
      // What cannot be told asks before a large download.
      {"metered unknown", {70, 4, 0}, Reachability::carrierData},
      {"metered not reported", {70, 4, std::nullopt}, Reachability::carrierData},
      {"nothing reported", {}, Reachability::carrierData},
      {"unknown state, metered", {0, 0, 1}, Reachability::carrierData},
      {"site only, captive portal, guessed metered", {60, 2, 3}, Reachability::carrierData},
      {"local only, limited", {50, 3, 2}, Reachability::localNetwork},
      {"asleep", {10, std::nullopt, 2}, Reachability::notReachable},
      {"disconnected though the last link was metered", {20, 1, 1}, Reachability::notReachable},
      {"disconnecting", {30, std::nullopt, std::nullopt}, Reachability::notReachable},
      {"connecting", {40, 0, 1}, Reachability::notReachable},
      {"connectivity none", {std::nullopt, 1, 2}, Reachability::notReachable},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::net::fromNetworkManager(c.report), c.expected) << c.what;
  }
}

TEST_F(ReachabilityTest, NamesRoundTripAndUnknownNamesAreRejected) {
  for (Reachability kind : {Reachability::notReachable, Reachability::carrierData, Reachability::localNetwork}) {
    EXPECT_EQ(platform::net::parseReachability(platform::net::toString(kind)), kind);
  }
  // Literal spellings as well, since the round trip would still pass if both directions changed
  // together.
  EXPECT_EQ(platform::net::parseReachability("none"), Reachability::notReachable);
  EXPECT_EQ(platform::net::parseReachability("carrier"), Reachability::carrierData);
  EXPECT_EQ(platform::net::parseReachability("local"), Reachability::localNetwork);
  // Matching is exact: case and a trailing space count, and the failure is nullopt, not a fallback
  // kind.
  for (const char* text : {"", "wifi", "Carrier", "localNetwork "}) {
    EXPECT_EQ(platform::net::parseReachability(text), std::nullopt) << text;
  }
}

TEST_F(ReachabilityTest, AnswersAreKeptForAWhileOnTheClock) {
  int asked = 0;
  // The probe captures this by reference, so later assignments change what it reports without
  // installing it again.
  std::optional<Reachability> answer = Reachability::carrierData;
  platform::net::setProbe([&] {
    ++asked;
    return answer;
  });
  EXPECT_EQ(platform::net::reachability(), Reachability::carrierData);
  answer = Reachability::localNetwork;
  now = platform::net::cacheSeconds - 0.001;
  EXPECT_EQ(platform::net::reachability(), Reachability::carrierData);
  EXPECT_EQ(asked, 1);
  // The limit itself is already expired: an answer taken at 0 is kept just below cacheSeconds and
  // asked for anew at exactly cacheSeconds.
  now = platform::net::cacheSeconds;
  EXPECT_EQ(platform::net::reachability(), Reachability::localNetwork);
  EXPECT_EQ(asked, 2);

  // A probe that cannot tell answers carrierData (asks before large downloads) and is asked again
  // only after the longer wait.
  answer = std::nullopt;
  now += platform::net::cacheSeconds;
  // The earlier localNetwork is not carried over when the probe fails.
  EXPECT_EQ(platform::net::reachability(), Reachability::carrierData);
  EXPECT_EQ(asked, 3);
  double failedAt = now;
  answer = Reachability::notReachable;
  now = failedAt + platform::net::retrySeconds - 0.001;
  EXPECT_EQ(platform::net::reachability(), Reachability::carrierData);
  EXPECT_EQ(asked, 3);
  now = failedAt + platform::net::retrySeconds;
  EXPECT_EQ(platform::net::reachability(), Reachability::notReachable);
  EXPECT_EQ(asked, 4);
}

TEST_F(ReachabilityTest, WithoutABusTheAnswerIsCarrierDataSaidOnce) {
  testsupport::TempDir dir;
  // The directory is new and empty, so no socket exists at this path and connecting fails.
  std::string address = "unix:path=" + (dir / "no-bus-here").string();
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
  EXPECT_EQ(platform::net::reachability(), Reachability::carrierData);
  // Moves past the retry wait so the second call tries the bus again; otherwise a kept answer
  // alone could explain the single log line.
  now += platform::net::retrySeconds;
  EXPECT_EQ(platform::net::reachability(), Reachability::carrierData);
  EXPECT_EQ(logged("NetworkManager not available"), 1);
}

// A stand-in for NetworkManager on a private bus: answers Properties.GetAll with fixed values.
class FakeNetworkManager {
 public:
  using Value = std::variant<std::uint32_t, std::string>;

  // Any failure on the way leaves ready_ false and no thread running; tests check ready() before
  // relying on the fake.
  FakeNetworkManager(const std::string& address, std::vector<std::pair<std::string, Value>> properties)
      : properties_(std::move(properties)) {
    DBusError error;
    dbus_error_init(&error);
    // A private connection is not shared with other libdbus users in the process, and only such a
    // connection may be closed by its owner.
    connection_ = dbus_connection_open_private(address.c_str(), &error);
    if (connection_) {
      dbus_connection_set_exit_on_disconnect(connection_, FALSE);
      // The bus accepts a name request only after registration. Without queueing, a name still
      // held elsewhere fails at once instead of leaving the fake waiting behind the owner.
      if (dbus_bus_register(connection_, &error) &&
          dbus_bus_request_name(connection_, "org.freedesktop.NetworkManager", DBUS_NAME_FLAG_DO_NOT_QUEUE, &error) ==
              DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER) {
        ready_ = true;
        thread_ = std::thread([this] { serve(); });
      }
    }
    dbus_error_free(&error);
  }

  // The thread is joined before the connection is closed because serve() uses it until it sees
  // stop_. Closing also gives up the bus name, which lets the next fake claim it.
  ~FakeNetworkManager() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (connection_) {
      dbus_connection_close(connection_);
      dbus_connection_unref(connection_);
    }
  }

  bool ready() const { return ready_; }
  int calls() const { return calls_; }

 private:
  void serve() {
    while (!stop_) {
      // Waits at most 20 ms for traffic, which bounds how long the destructor waits for the loop
      // to notice stop_.
      dbus_connection_read_write(connection_, 20);
      while (DBusMessage* message = dbus_connection_pop_message(connection_)) {
        if (dbus_message_is_method_call(message, "org.freedesktop.DBus.Properties", "GetAll")) {
          // Counted before the reply goes out, so a caller that has its answer also finds the call
          // in calls().
          ++calls_;
          reply(message);
        }
        dbus_message_unref(message);
      }
    }
  }

  // Builds the a{sv} dictionary that GetAll returns; each container is closed before the one
  // around it.
  void reply(DBusMessage* call) {
    DBusMessage* answer = dbus_message_new_method_return(call);
    DBusMessageIter top, entries;
    dbus_message_iter_init_append(answer, &top);
    dbus_message_iter_open_container(&top, DBUS_TYPE_ARRAY, "{sv}", &entries);
    for (const auto& [name, value] : properties_) {
      DBusMessageIter entry, variant;
      dbus_message_iter_open_container(&entries, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
      // libdbus takes the address of the value, which for a string means a pointer to the char
      // pointer.
      const char* key = name.c_str();
      dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
      if (const auto* number = std::get_if<std::uint32_t>(&value)) {
        dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "u", &variant);
        dbus_uint32_t raw = *number;
        dbus_message_iter_append_basic(&variant, DBUS_TYPE_UINT32, &raw);
      } else {
        dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "s", &variant);
        const char* text = std::get<std::string>(value).c_str();
        dbus_message_iter_append_basic(&variant, DBUS_TYPE_STRING, &text);
      }
      dbus_message_iter_close_container(&entry, &variant);
      dbus_message_iter_close_container(&entries, &entry);
    }
    dbus_message_iter_close_container(&top, &entries);
    dbus_connection_send(connection_, answer, nullptr);
    // Sending only queues the message; the flush writes it out now.
    dbus_connection_flush(connection_);
    dbus_message_unref(answer);
  }

  // Only read once the thread runs, so it needs no lock.
  std::vector<std::pair<std::string, Value>> properties_;
  DBusConnection* connection_ = nullptr;
  bool ready_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<int> calls_{0};
  std::thread thread_;
};

TEST_F(ReachabilityTest, AsksNetworkManagerOnTheSystemBus) {
  testsupport::PrivateBus bus;
  if (!bus.available()) GTEST_SKIP() << bus.problem();
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str(), 1);

  // Nobody owns the name yet: the answer falls back at once instead of waiting or failing.
  EXPECT_EQ(platform::net::reachability(), Reachability::carrierData);
  EXPECT_EQ(logged("NetworkManager not available"), 1);

  struct Case {
    const char* what;
    std::vector<std::pair<std::string, FakeNetworkManager::Value>> properties;
    Reachability expected;
  };
  // The wired row leaves out Connectivity and adds a Version that has no bearing on the answer. A
  // text Metered counts as not reported, hence carrierData.
  const std::vector<Case> cases = {
      {"metered link", {{"State", 70u}, {"Connectivity", 4u}, {"Metered", 1u}}, Reachability::carrierData},
      {"wired link", {{"Version", std::string("1.42")}, {"State", 70u}, {"Metered", 4u}}, Reachability::localNetwork},
      {"disconnected", {{"State", 20u}, {"Connectivity", 1u}, {"Metered", 0u}}, Reachability::notReachable},
      {"metered of the wrong type", {{"State", 70u}, {"Metered", std::string("yes")}}, Reachability::carrierData},
  };
  for (const auto& c : cases) {
    // Lives for one round, so each case starts with the name free and a call count of zero.
    FakeNetworkManager manager(bus.address(), c.properties);
    ASSERT_TRUE(manager.ready()) << c.what;
    // Outlasts the answer kept from the round before, including the failed first one, so this
    // round must ask the bus.
    now += platform::net::retrySeconds;
    EXPECT_EQ(platform::net::reachability(), c.expected) << c.what;
    EXPECT_EQ(manager.calls(), 1) << c.what;
  }
}

}  // namespace
