#pragma once
// Forwards the library's log records to Python's `logging`.
//
// Records from a thread that holds the interpreter lock are delivered at once. Records from any
// other thread (every worker) are checked against their target's cached threshold without the
// lock and queued; one bridge thread takes the lock and delivers them in order, tagged with the
// emitting thread's id and name. A worker therefore never waits for the interpreter to log.

#include "bind/ref.h"

namespace kestrow::bind {

/// The OSError text of a second installation in the same process.
inline constexpr const char* kLoggingAlreadyInitialized =
    "Failed to initialize logging: attempted to set a logger after the logging system was "
    "already initialized";

/// Installs the bridge once per process, given the imported `logging` module (GIL held).
/// Returns false with a Python exception set: OSError kLoggingAlreadyInitialized when a bridge
/// is already installed, or the error of a failed Python call.
bool install_log_bridge(PyObject* logging_module);

}  // namespace kestrow::bind
