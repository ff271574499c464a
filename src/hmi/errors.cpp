/*
 * Builds the HMI error values and their texts. Each constructor pairs a kind with one payload: a
 * string, an IoError, a sequence byte, or none. display() looks up the kind's text form and fills
 * it with that payload, and clone() makes a copy.
 */
#include "hmi/errors.h"

#include <array>

namespace kestrow::hmi {
namespace {

// display() indexes this by the kind's number, so the entries must follow HmiErrorKind's order.
constexpr std::array<std::string_view, 13> kTexts{
#define HMI_ERROR(kind, exception, text) text,
#include "hmi/errors.def"
#undef HMI_ERROR
};

// Only the first "{}" is replaced, so "seq {}" with "7" gives "seq 7"; a form without "{}" comes
// back unchanged.
std::string fill(std::string_view form, std::string_view value) {
  const size_t at = form.find("{}");
  if (at == std::string_view::npos) return std::string(form);
  std::string out(form.substr(0, at));
  out += value;
  out += form.substr(at + 2);
  return out;
}

}  // namespace

HmiError HmiError::io(base::IoError error) {
  // A timed-out IoError becomes the Timeout kind rather than Io.
  if (error.kind() == base::IoKind::TimedOut) return timeout();
  return HmiError(HmiErrorKind::Io, std::move(error));
}
HmiError HmiError::encoding(std::string description) {
  return HmiError(HmiErrorKind::EncodingError, std::move(description));
}
HmiError HmiError::decoding(std::string description) {
  return HmiError(HmiErrorKind::DecodingError, std::move(description));
}
HmiError HmiError::unexpected_sequence(uint8_t sequence) {
  return HmiError(HmiErrorKind::UnexpectedSequenceNumber, sequence);
}
HmiError HmiError::other(std::string text) { return HmiError(HmiErrorKind::Other, std::move(text)); }

std::string HmiError::display() const {
  const std::string_view form = kTexts[static_cast<size_t>(kind_)];
  if (const auto* text = std::get_if<std::string>(&payload_)) return fill(form, *text);
  if (const auto* io = std::get_if<base::IoError>(&payload_)) return fill(form, io->display());
  if (const auto* seq = std::get_if<uint8_t>(&payload_)) return fill(form, std::to_string(*seq));
  return std::string(form);
}

HmiError HmiError::clone() const {
  // An IoError payload is rebuilt from its kind and display text; encoding and decoding errors
  // both come back as CodecError with the same text.
  if (const auto* io = io_error()) return HmiError(kind_, base::IoError::with_message(io->kind(), io->display()));
  if (kind_ == HmiErrorKind::EncodingError || kind_ == HmiErrorKind::DecodingError) {
    return HmiError(HmiErrorKind::CodecError, std::get<std::string>(payload_));
  }
  return *this;
}

}  // namespace kestrow::hmi
