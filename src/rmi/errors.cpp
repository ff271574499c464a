/*
 * Supplies RmiError's texts and checks received lines for UTF-8. Each kind's text comes from
 * errors.def in enum order, so display indexes that table by the kind's value and puts the
 * payload's own text in place of the first "{}". Controller error ids are looked up in a table
 * built from error_ids.def. check_utf8 finds the first UTF-8 fault of a line and reports it in the
 * shape Utf8Error describes.
 */
#include "rmi/errors.h"

#include <cstdint>
#include <cstring>


namespace kestrow::rmi {
namespace {

// Built from the same errors.def, in the same order, as RmiErrorKind, so entry k is the text of
// the kind whose value is k.
constexpr std::string_view kTexts[] = {
#define RMI_ERROR(kind, exception, text) text,
#include "rmi/errors.def"
#undef RMI_ERROR
};

struct FanucText {
  uint32_t id;
  std::string_view text;
};

constexpr FanucText kFanucTexts[] = {
#define RMI_ERROR_ID(id, text) {id, text},
#include "rmi/proto/error_ids.def"
#undef RMI_ERROR_ID
};

// Only the first "{}" is replaced, e.g. fill("a {} b", "x") gives "a x b"; a form without "{}"
// comes back unchanged and the payload is dropped.
std::string fill(std::string_view form, const std::string& payload) {
  const std::size_t at = form.find("{}");
  if (at == std::string_view::npos) return std::string(form);
  return std::string(form.substr(0, at)) + payload + std::string(form.substr(at + 2));
}

// The length of the UTF-8 sequence a lead byte starts (0: not a lead byte), and the bounds of
// its second byte, which rule out overlong forms, surrogates and code points past U+10FFFF.
struct Lead {
  int length;
  unsigned char lo, hi;
};
// Example: after 0xE0 the second byte must be A0..BF, because E0 80..9F would be an overlong form;
// 0xED stops at 9F to exclude surrogates, and 0xF4 stops at 8F to stay within U+10FFFF. C0, C1, F5
// and above, and bare continuation bytes give length 0.
Lead lead_of(unsigned char b) {
  if (b < 0x80) return {1, 0, 0};
  if (b >= 0xC2 && b <= 0xDF) return {2, 0x80, 0xBF};
  if (b == 0xE0) return {3, 0xA0, 0xBF};
  if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) return {3, 0x80, 0xBF};
  if (b == 0xED) return {3, 0x80, 0x9F};
  if (b == 0xF0) return {4, 0x90, 0xBF};
  if (b >= 0xF1 && b <= 0xF3) return {4, 0x80, 0xBF};
  if (b == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

}  // namespace

std::string_view FanucErrorCode::description() const {
  // Linear scan, so with a repeated id the first entry listed wins; an id not in the table falls
  // through to the generic text.
  for (const FanucText& t : kFanucTexts) {
    if (t.id == id) return t.text;
  }
  return "Unrecognized FANUC Error ID";
}

std::string FanucErrorCode::display() const {
  return std::string(description()) + " (" + std::to_string(id) + ")";
}

std::string Utf8Error::display() const {
  if (error_len) {
    return "invalid utf-8 sequence of " + std::to_string(*error_len) + " bytes from index " +
           std::to_string(valid_up_to);
  }
  return "incomplete utf-8 byte sequence from index " + std::to_string(valid_up_to);
}

std::optional<Utf8Error> check_utf8(std::string_view bytes) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    // Replies are nearly all ASCII: eight bytes at a time while no byte has its high bit set.
    for (uint64_t word = 0; i + sizeof word <= n; i += sizeof word) {
      std::memcpy(&word, s + i, sizeof word);
      if ((word & 0x8080808080808080ULL) != 0) break;
    }
    if (i >= n) break;
    const Lead lead = lead_of(s[i]);
    if (lead.length == 1) {
      ++i;
      continue;
    }
    auto fail = [&](std::optional<uint8_t> len) {
      return Utf8Error{std::string(bytes), i, len};
    };
    // A byte that cannot start a sequence is reported as a one-byte fault at its own index.
    if (lead.length == 0) return fail(1);
    // The invalid sequence is the longest prefix that could still have begun a valid one.
    for (int k = 1; k < lead.length; ++k) {
      // Input ending inside a sequence gives no length; e.g. a line ending in E2 82 is incomplete
      // from the E2's index. A bad byte at position k gives length k; e.g. E2 82 41 gives 2.
      if (i + k >= n) return fail(std::nullopt);
      const unsigned char c = s[i + k];
      const bool ok = k == 1 ? (c >= lead.lo && c <= lead.hi) : (c >= 0x80 && c <= 0xBF);
      if (!ok) return fail(static_cast<uint8_t>(k));
    }
    i += static_cast<std::size_t>(lead.length);
  }
  return std::nullopt;
}

RmiError RmiError::serialization(const json::Error& error) {
  return RmiError(RmiErrorKind::Serialization, error.to_string());
}
RmiError RmiError::overlong_line(std::size_t limit) {
  return RmiError(RmiErrorKind::Serialization, "reply line longer than " + std::to_string(limit) + " bytes");
}
RmiError RmiError::packet_structure(std::string text) {
  return RmiError(RmiErrorKind::PacketStructure, std::move(text));
}
RmiError RmiError::feature_gate(FeatureGateError error) {
  return RmiError(RmiErrorKind::FeatureGate, std::move(error));
}
RmiError RmiError::invalid_utf8(Utf8Error error) { return RmiError(RmiErrorKind::InvalidUtf8, std::move(error)); }
RmiError RmiError::fanuc(uint32_t error_id) { return RmiError(RmiErrorKind::FanucError, FanucErrorCode{error_id}); }
RmiError RmiError::send_failed(base::IoError error) { return RmiError(RmiErrorKind::SendFailed, std::move(error)); }
RmiError RmiError::initialize_failed(std::string text) {
  return RmiError(RmiErrorKind::InitializeFailed, std::move(text));
}

std::string RmiError::display() const {
  const std::string_view form = kTexts[static_cast<std::size_t>(kind_)];
  return std::visit(
      [&](const auto& p) -> std::string {
        using P = std::remove_cvref_t<decltype(p)>;
        if constexpr (std::is_same_v<P, std::monostate>) {
          return std::string(form);
        } else if constexpr (std::is_same_v<P, std::string>) {
          return fill(form, p);
        } else {
          return fill(form, p.display());
        }
      },
      payload_);
}

RmiError RmiError::clone() const {
  // Only the I/O error's kind is kept; every other payload is copied as it is.
  if (const base::IoError* e = io()) return RmiError(kind_, e->kind_only());
  return *this;
}

}  // namespace kestrow::rmi
