#pragma once
// An IP address without port, as the controllers are named.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrow::base {

/// An IPv4 or IPv6 address, without port.
struct IpAddress {
  bool v6 = false;
  std::array<uint8_t, 16> bytes{};  ///< the first 4 for IPv4, in network order

  /// From 4 (IPv4) or 16 (IPv6) bytes; nullopt for any other length.
  static std::optional<IpAddress> from_packed(std::string_view packed);
  /// An IPv4 literal or, failing that, an IPv6 literal; the whole text must be one.
  static std::optional<IpAddress> parse(std::string_view text);
  /// Dotted decimal, or the compressed IPv6 form of RFC 5952.
  std::string to_string() const;
};

/// The parser's text for an address it cannot read.
inline constexpr std::string_view kInvalidIpSyntax = "invalid IP address syntax";

}  // namespace kestrow::base
