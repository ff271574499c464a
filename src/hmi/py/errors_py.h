#pragma once
// The one way an HmiError reaches Python: its kind picks the exception (hmi/errors.def).

#include <cstddef>

#include "base/io_error.h"
#include "bind/ref.h"
#include "hmi/errors.h"

namespace kestrow::hmi::py {

/// Sets `error` as the current Python exception and returns nullptr: TimeoutError "Timeout",
/// OSError "I/O Error: ..." for an I/O failure, otherwise Exception "HMI: " and its text.
std::nullptr_t raise_hmi_error(const HmiError& error);

/// raise_hmi_error for the failure of building a request, where an index, count or address that
/// does not fit the frame's 16-bit fields (InvalidIntSize) is a ValueError
/// "out of range integral type conversion attempted".
std::nullptr_t raise_request_error(const HmiError& error);

/// An operating-system error as the interpreter's matching OSError subclass (ConnectionRefusedError
/// for ECONNREFUSED, ...) with the one argument "<description> (os error N)".
std::nullptr_t raise_os_error(const base::IoError& error);

}  // namespace kestrow::hmi::py
