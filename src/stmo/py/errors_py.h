#pragma once
// Raising a StreamMotionError in Python: TimeoutError "Timeout", IOError "I/O Error: ...", and
// Exception "StreamMotionError: <text>" for every other kind.
#include "bind/errors.h"
#include "stmo/errors.h"

namespace kestrow::stmo::py {

std::nullptr_t raise_stmo_error(const StreamMotionError& error);

}  // namespace kestrow::stmo::py

namespace kestrow::bind {

template <>
struct ErrorFamily<stmo::StreamMotionError> {
  static std::nullptr_t raise(const stmo::StreamMotionError& error) { return stmo::py::raise_stmo_error(error); }
};

}  // namespace kestrow::bind
