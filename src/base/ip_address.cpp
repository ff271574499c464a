#include "base/ip_address.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>

namespace kestrow::base {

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

}  // namespace kestrow::base
