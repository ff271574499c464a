/*
 * Builds and formats StreamMotionError values. The X-macro expands errors.def twice here, once
 * into the display texts and once into the kind names, so both tables follow the enum's order and
 * are indexed by the kind's value. display puts the payload into the single "{}" of the kind's
 * text. debug appends the payload in parentheses after the kind's name.
 */
#include "stmo/errors.h"

#include <cerrno>
#include <string_view>

namespace kestrow::stmo {
namespace {

constexpr std::string_view kTexts[] = {
#define STMO_ERROR(kind, exception, text) text,
#include "stmo/errors.def"
#undef STMO_ERROR
};

constexpr std::string_view kKindNames[] = {
#define STMO_ERROR(kind, exception, text) #kind,
#include "stmo/errors.def"
#undef STMO_ERROR
};

// Only the first "{}" is replaced; a form without one comes back as it is, and the payload is
// dropped. For example "a{}b" with "7" gives "a7b".
std::string fill(std::string_view form, const std::string& payload) {
  const size_t at = form.find("{}");
  if (at == std::string_view::npos) return std::string(form);
  return std::string(form.substr(0, at)) + payload + std::string(form.substr(at + 2));
}

}  // namespace

StreamMotionError StreamMotionError::from_io_error(base::IoError error) {
  // Both the library's own kind and the raw errno are checked, so either one marks a timeout; the
  // IoError itself is not kept.
  if (error.kind() == base::IoKind::TimedOut || error.os_code() == ETIMEDOUT) return timeout();
  return StreamMotionError(StreamMotionErrorKind::Io, std::move(error));
}

StreamMotionError StreamMotionError::joint_data_too_small(uint64_t len) {
  return StreamMotionError(StreamMotionErrorKind::JointDataTooSmall, len);
}

StreamMotionError StreamMotionError::invalid_joint_count(uint8_t count) {
  // The count is widened so it shares the uint64_t payload slot with JointDataTooSmall's length,
  // which lets display and debug format both kinds the same way.
  return StreamMotionError(StreamMotionErrorKind::InvalidJointCount, uint64_t{count});
}

StreamMotionError StreamMotionError::encoding(std::string inner) {
  return StreamMotionError(StreamMotionErrorKind::EncodingError, std::move(inner));
}

StreamMotionError StreamMotionError::decoding(std::string inner) {
  return StreamMotionError(StreamMotionErrorKind::DecodingError, std::move(inner));
}

StreamMotionError StreamMotionError::other(std::string text) {
  return StreamMotionError(StreamMotionErrorKind::Other, std::move(text));
}

std::string StreamMotionError::display() const {
  const std::string_view form = kTexts[static_cast<size_t>(kind_)];
  switch (kind_) {
    case StreamMotionErrorKind::Io: return fill(form, std::get<base::IoError>(payload_).display());
    case StreamMotionErrorKind::JointDataTooSmall:
    case StreamMotionErrorKind::InvalidJointCount: return fill(form, std::to_string(std::get<uint64_t>(payload_)));
    case StreamMotionErrorKind::Other: return fill(form, std::get<std::string>(payload_));
    // Kinds without a payload, such as Timeout or NotConnected, also land here and show their text
    // unchanged.
    default: return std::string(form);  // the encoder's and decoder's own errors are not shown
  }
}

std::string StreamMotionError::debug() const {
  std::string out(kKindNames[static_cast<size_t>(kind_)]);
  switch (kind_) {
    case StreamMotionErrorKind::Io: return out + "(" + std::get<base::IoError>(payload_).debug() + ")";
    case StreamMotionErrorKind::JointDataTooSmall:
      // This kind's number is wrapped in a second, named layer; InvalidJointCount's number is not.
      return out + "(JointDataSizeError(" + std::to_string(std::get<uint64_t>(payload_)) + "))";
    case StreamMotionErrorKind::InvalidJointCount: return out + "(" + std::to_string(std::get<uint64_t>(payload_)) + ")";
    case StreamMotionErrorKind::EncodingError:
    case StreamMotionErrorKind::DecodingError: return out + "(" + std::get<std::string>(payload_) + ")";
    // Only Other's text is quoted; the Encoding and Decoding strings above are appended raw.
    case StreamMotionErrorKind::Other: return out + "(" + base::debug_quote(std::get<std::string>(payload_)) + ")";
    default: return out;
  }
}

}  // namespace kestrow::stmo
