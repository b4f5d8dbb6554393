// Network reachability: whether the device is on carrier (mobile) data, a local network, or none.
//
//   if (platform::net::reachability() == platform::net::Reachability::carrierData) askFirst();
//
//   platform::net::setOverride(platform::net::Reachability::carrierData);  // runner or test
//
// Without an override the answer comes from NetworkManager on the system bus: a connection it
// calls metered (or guesses to be), or whose cost it cannot tell, is carrier data; one it calls
// (or guesses) unmetered a local network; none when it reports no connection. Where the bus or
// NetworkManager is missing the answer is carrierData (said once in the log): what cannot be told
// is treated as the kind that asks before a large download. Answers are kept for cacheSeconds, so calling this every
// frame is cheap. Main thread only.
//
// The override, the probe, the clock and the kept answer are a service of the current engine
// (created on first use), so each engine has its own.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace platform::net {

enum class Reachability { notReachable, carrierData, localNetwork };

Reachability reachability();

// An override wins over every probe until it is cleared with std::nullopt.
void setOverride(std::optional<Reachability> kind);
std::optional<Reachability> currentOverride();

// "notReachable", "carrierData", "localNetwork".
const char* toString(Reachability kind);
// The names above, or the short forms "none", "carrier", "local"; nothing for any other text.
std::optional<Reachability> parseReachability(std::string_view text);

inline constexpr double cacheSeconds = 2.0;
// After a probe that could not tell, the next one waits longer: a missing or hung bus would
// otherwise be asked every few frames.
inline constexpr double retrySeconds = 30.0;

// What NetworkManager reports (its NMState, NMConnectivityState and NMMetered numbers); a value
// it did not report is left out.
struct NetworkManagerReport {
  std::optional<std::uint32_t> state;
  std::optional<std::uint32_t> connectivity;
  std::optional<std::uint32_t> metered;
};
Reachability fromNetworkManager(const NetworkManagerReport& report);

// Where the answer comes from without an override; nothing means "could not tell". An empty
// function restores the NetworkManager probe. Setting one forgets the cached answer.
using Probe = std::function<std::optional<Reachability>()>;
void setProbe(Probe probe);
// The clock that the cache counts on, in seconds; the default is a monotonic real-time clock.
// An empty function restores it.
void setClock(std::function<double()> clock);

}  // namespace platform::net
