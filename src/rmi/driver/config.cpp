#include "rmi/driver/config.h"

#include <arpa/inet.h>

#include <cmath>
#include <cstdio>
#include <cstring>

namespace kestrow::rmi::driver {
namespace {


constexpr double kTwoTo64 = 18446744073709551616.0;

}  // namespace

std::optional<IpAddress> IpAddress::from_packed(std::string_view packed) {
  IpAddress out;
  if (packed.size() == 4) {
    std::memcpy(out.bytes.data(), packed.data(), 4);
    return out;
  }
  if (packed.size() == 16) {
    out.v6 = true;
    std::memcpy(out.bytes.data(), packed.data(), 16);
    return out;
  }
  return std::nullopt;
}

std::optional<IpAddress> IpAddress::parse(std::string_view text) {
  // inet_pton wants a terminated string and reads all of it, so an embedded NUL must not cut
  // the text short.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  const std::string z(text);
  IpAddress out;
  if (::inet_pton(AF_INET, z.c_str(), out.bytes.data()) == 1) return out;
  out.v6 = true;
  if (::inet_pton(AF_INET6, z.c_str(), out.bytes.data()) == 1) return out;
  return std::nullopt;
}

std::string IpAddress::to_string() const {
  char buf[64];
  if (!v6) {
    std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", bytes[0], bytes[1], bytes[2], bytes[3]);
    return buf;
  }
  uint16_t groups[8];
  for (size_t i = 0; i < 8; ++i) groups[i] = static_cast<uint16_t>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
  // An IPv4-mapped address keeps its IPv4 part in dotted form.
  const bool mapped = groups[0] == 0 && groups[1] == 0 && groups[2] == 0 && groups[3] == 0 && groups[4] == 0 &&
                      groups[5] == 0xFFFF;
  if (mapped) {
    std::snprintf(buf, sizeof buf, "::ffff:%u.%u.%u.%u", bytes[12], bytes[13], bytes[14], bytes[15]);
    return buf;
  }
  // The longest run of two or more zero groups becomes "::" (the first one on a tie).
  int best_start = -1, best_len = 0;
  for (int i = 0; i < 8;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && groups[j] == 0) ++j;
    if (j - i > best_len && j - i >= 2) {
      best_start = i;
      best_len = j - i;
    }
    i = j;
  }
  std::string out;
  for (int i = 0; i < 8; ++i) {
    if (i == best_start) {
      out += "::";
      i += best_len - 1;
      continue;
    }
    if (!out.empty() && out.back() != ':') out += ':';
    std::snprintf(buf, sizeof buf, "%x", groups[i]);
    out += buf;
  }
  return out;
}

double Timeout::as_secs_f64() const { return static_cast<double>(secs) + static_cast<double>(nanos) / 1e9; }

std::chrono::nanoseconds Timeout::as_duration() const {
  constexpr uint64_t kCapSecs = 100ULL * 365 * 24 * 3600;
  if (secs >= kCapSecs) return std::chrono::seconds(kCapSecs);
  return std::chrono::seconds(secs) + std::chrono::nanoseconds(nanos);
}

base::Result<Timeout, TimeoutFault> timeout_from_secs(double secs) {
  if (secs <= 0.0) return TimeoutFault::NotPositive;  // -0.0 included
  if (!std::isfinite(secs) || secs >= kTwoTo64) return TimeoutFault::NotRepresentable;
  const double whole = std::floor(secs);
  uint64_t s = static_cast<uint64_t>(whole);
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
