/*
 * Renders GeneralThreadError as text. Each kind's name, display text and payload text come from a
 * table built from the same thread_error.def list as ThreadErrorKind, so a table index and an enum
 * value name the same kind.
 */
#include "thread_util/thread_error.h"

#include <array>

namespace kestrow::thread_util {
namespace {

struct KindTexts {
  std::string_view name;
  std::string_view display;
  std::string_view payload_debug;
};

constexpr std::array kTexts{
#define THREAD_ERROR(kind, text, payload) KindTexts{#kind, text, payload},
#include "thread_util/thread_error.def"
#undef THREAD_ERROR
};

// at() throws std::out_of_range for a value past the end of the table.
const KindTexts& texts_of(ThreadErrorKind kind) { return kTexts.at(static_cast<size_t>(kind)); }

}  // namespace

std::string_view thread_error_kind_name(ThreadErrorKind kind) { return texts_of(kind).name; }

std::string GeneralThreadError::display() const {
  const KindTexts& texts = texts_of(kind_);
  std::string out(texts.display);
  // An Io error without a stored IoError falls back to the text of IoKind::Other.
  if (kind_ == ThreadErrorKind::Io) {
    out += io_ ? io_->display() : std::string(base::io_kind_description(base::IoKind::Other));
  } else if (kind_ == ThreadErrorKind::Custom) {
    out += texts.payload_debug;
  }
  return out;
}

std::string GeneralThreadError::debug() const {
  const KindTexts& texts = texts_of(kind_);
  std::string out(texts.name);
  if (kind_ == ThreadErrorKind::Io) {
    out.append("(");
    out.append(io_ ? io_->debug() : base::IoError::from_kind(base::IoKind::Other).debug());
    out.append(")");
  } else if (!texts.payload_debug.empty()) {
    out.append("(");
    out.append(texts.payload_debug);
    out.append(")");
  }
  return out;
}

}  // namespace kestrow::thread_util
