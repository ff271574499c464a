#pragma once
// The settings of one RMI connection.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/ip_address.h"
#include "base/result.h"
#include "rmi/errors.h"
#include "rmi/proto/features.h"

namespace kestrow::rmi::driver {

using IpAddress = base::IpAddress;
using base::kInvalidIpSyntax;

/// A time-out of whole seconds and nanoseconds (below one second).
struct Timeout {
  uint64_t secs = 2;
  uint32_t nanos = 0;

  /// Seconds as a float: whole seconds plus nanoseconds / 1e9.
  double as_secs_f64() const;
  bool is_zero() const { return secs == 0 && nanos == 0; }
  /// As a clock duration, cut to about a century (no wait of ours needs more).
  std::chrono::nanoseconds as_duration() const;
};

/// Why a number of seconds is not a time-out.
enum class TimeoutFault : uint8_t { NotPositive, NotRepresentable };

/// Converts seconds to a Timeout: the fraction is rounded to the nearest nanosecond (carrying
/// into the seconds); zero and negative values, NaN, infinities and 2^64 seconds or more fail.
base::Result<Timeout, TimeoutFault> timeout_from_secs(double secs);

/// The settings of one RMI connection (see the Python class RmiDriverConfig).
struct RmiDriverConfig {
  IpAddress address;
  uint8_t expected_major_version = 7;
  std::vector<SoftwareOptions> software_options;
  uint8_t buffer_cnt = 8;  ///< instructions unanswered at most (the controller's motion buffer)
  Timeout timeout;

  /// Validates and builds a configuration (buffer_cnt is checked first, then the time-out).
  static base::Result<RmiDriverConfig, RmiError> create(IpAddress address, uint8_t expected_major_version,
                                                                std::vector<SoftwareOptions> software_options,
                                                                uint8_t buffer_cnt, double timeout_secs);

  /// Parses and stores a new address; unchanged on failure.
  base::Result<void, RmiError> set_address(std::string_view text);
  /// Stores a new time-out; unchanged on failure.
  base::Result<void, RmiError> set_timeout_secs(double secs);
  /// Stores a new instruction limit (at least 1); unchanged on failure.
  base::Result<void, RmiError> set_buffer_cnt(uint8_t count);
};

}  // namespace kestrow::rmi::driver
