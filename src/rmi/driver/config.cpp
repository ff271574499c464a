/*
 * Checks and converts the RMI driver's settings. A timeout given as a double count of seconds is
 * split into whole seconds and nanoseconds, and can be turned back into seconds or a duration.
 * create and the setters run the same checks: a buffer count of at least 1 and a positive, finite
 * timeout below 2^64 seconds. A refused value gives an RmiError, and a setter then leaves its
 * field as it was.
 */
#include "rmi/driver/config.h"

#include <cmath>

namespace kestrow::rmi::driver {
namespace {

// Exactly 2^64: secs at or above it cannot fit uint64_t seconds, so they are refused before the
// cast.
constexpr double kTwoTo64 = 18446744073709551616.0;

}  // namespace

double Timeout::as_secs_f64() const { return static_cast<double>(secs) + static_cast<double>(nanos) / 1e9; }

std::chrono::nanoseconds Timeout::as_duration() const {
  // 100 years is 3,153,600,000 s, about 3.15e18 ns, within nanoseconds' signed 64-bit range; at
  // the cap the nanoseconds are dropped.
  constexpr uint64_t kCapSecs = 100ULL * 365 * 24 * 3600;
  if (secs >= kCapSecs) return std::chrono::seconds(kCapSecs);
  return std::chrono::seconds(secs) + std::chrono::nanoseconds(nanos);
}

base::Result<Timeout, TimeoutFault> timeout_from_secs(double secs) {
  if (secs <= 0.0) return TimeoutFault::NotPositive;  // -0.0 included
  if (!std::isfinite(secs) || secs >= kTwoTo64) return TimeoutFault::NotRepresentable;
  const double whole = std::floor(secs);
  uint64_t s = static_cast<uint64_t>(whole);
  // Example: 1.9999999999 gives whole 1 and a fraction that rounds to 1e9 ns, so it becomes 2 s
  // and 0 ns.
  double nanos = std::round((secs - whole) * 1e9);
  if (nanos >= 1e9) {
    // A fraction that rounds up to a full second carries into the seconds; the seconds are
    // below 2^64 - 2048 here (the largest double below 2^64), so this cannot overflow.
    ++s;
    nanos = 0;
  }
  return Timeout{s, static_cast<uint32_t>(nanos)};
}

namespace {

// Setters word the error as "Timeout", create as its parameter timeout_secs.
RmiError timeout_error(TimeoutFault fault, bool setter) {
  if (fault == TimeoutFault::NotPositive) {
    return RmiError::packet_structure(setter ? "Timeout must be positive" : "timeout_secs must be positive");
  }
  return RmiError::packet_structure(setter ? "Timeout must be a finite number of seconds below 2^64"
                                           : "timeout_secs must be a finite number of seconds below 2^64");
}

constexpr std::string_view kBufferCnt = "buffer_cnt must be at least 1";

}  // namespace

base::Result<RmiDriverConfig, RmiError> RmiDriverConfig::create(IpAddress address, uint8_t expected_major_version,
                                                                std::vector<SoftwareOptions> software_options,
                                                                uint8_t buffer_cnt, double timeout_secs) {
  if (buffer_cnt == 0) return RmiError::packet_structure(std::string(kBufferCnt));
  auto timeout = timeout_from_secs(timeout_secs);
  if (!timeout.ok()) return timeout_error(timeout.error(), false);
  return RmiDriverConfig{address, expected_major_version, std::move(software_options), buffer_cnt, timeout.value()};
}

base::Result<void, RmiError> RmiDriverConfig::set_address(std::string_view text) {
  auto parsed = IpAddress::parse(text);
  // A failed parse returns before the assignment, so address keeps its old value.
  if (!parsed) return RmiError::packet_structure("Invalid IP address: " + std::string(kInvalidIpSyntax));
  address = *parsed;
  return {};
}

base::Result<void, RmiError> RmiDriverConfig::set_timeout_secs(double secs) {
  auto parsed = timeout_from_secs(secs);
  if (!parsed.ok()) return timeout_error(parsed.error(), true);
  timeout = parsed.value();
  return {};
}

base::Result<void, RmiError> RmiDriverConfig::set_buffer_cnt(uint8_t count) {
  if (count == 0) return RmiError::packet_structure(std::string(kBufferCnt));
  buffer_cnt = count;
  return {};
}

}  // namespace kestrow::rmi::driver
