#pragma once
// The scan that both the reader and the writer make of string contents.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace kestrow::json {

/// The length of the longest start of `s` that a JSON string holds as it stands: no quote, no
/// backslash and no control character. Eight bytes are tested at once while none of them ends
/// the run, as the texts read and written are mostly such runs.
inline std::size_t plain_prefix(std::string_view s) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHigh = 0x8080808080808080ULL;
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    uint64_t x;
    std::memcpy(&x, s.data() + i, 8);
    const uint64_t quote = x ^ (kOnes * '"');
    const uint64_t backslash = x ^ (kOnes * '\\');
    // A byte's high bit is set where it is zero (in `quote`, `backslash`) or below 0x20 (in x).
    // Borrows can mark later bytes too, but never one before the first such byte.
    const uint64_t marked =
        (((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash) | ((x - kOnes * 0x20) & ~x)) & kHigh;
    if (marked != 0) {
      if constexpr (std::endian::native == std::endian::little) {
        return i + static_cast<std::size_t>(std::countr_zero(marked)) / 8;
      } else {
        return i + static_cast<std::size_t>(std::countl_zero(marked)) / 8;
      }
    }
  }
  for (; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == '"' || c == '\\') break;
  }
  return i;
}

}  // namespace kestrow::json
