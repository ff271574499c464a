/*
 * Exposes the stream-motion driver to Python as the StreamMotionDriver class. Each method parses
 * its arguments against a fixed Signature, converts them, calls the driver, and reports back as an
 * Outcome. An empty PyRef means a Python exception is already set, and a StreamMotionError is
 * handed to the binding layer as the error side. connect, start, disconnect,
 * wait_for_command_position, fetch_movement_limits and dealloc release the GIL only around the
 * driver call, so argument parsing and raising happen with the GIL held. The class spec built at
 * the bottom is what ClassOf<StreamMotionDriver>::spec returns.
 */
#include "stmo/py/driver_py.h"

#include <cmath>
#include <string>
#include <vector>

#include "base/narrow.h"
#include "bind/args.h"
#include "bind/wait.h"
#include "bind/address.h"
#include "stmo/py/errors_py.h"
#include "stmo/py/packets_py.h"
#include "thread_util/py/thread_config_py.h"

namespace kestrow::stmo::py {
namespace {

using bind::Args;
using bind::Exclusive;
using bind::PyRef;
using bind::Shared;
using driver::StreamMotionDriver;
using Clock = std::chrono::steady_clock;
using Outcome = base::Result<PyRef, StreamMotionError>;

PyRef none() { return PyRef::borrow(Py_None); }
Outcome made(PyObject* obj) { return PyRef::steal(obj); }

/// A failed blocking call: the exception a signal handler set while waiting, else the driver's.
Outcome failed(const StreamMotionError& error) {
  // The GIL is held again here because each caller's GilRelease scope ends before this runs, so
  // PyErr_Occurred is valid. A pending exception wins, and the driver error is then dropped.
  if (PyErr_Occurred()) return PyRef();
  return error;
}

/// The deadline `secs` from now, as start() takes it: the seconds narrowed to single precision,
/// refused (PanicException) when negative, not a number, too large for a duration, or past the
/// clock's range.
std::optional<Clock::time_point> deadline_after(double secs_in) {
  // Narrowing first means the deadline uses the float value: 0.1 becomes about 0.10000000149 s,
  // which rounds to 100000001 ns below.
  const double secs = base::narrow_to_f32(secs_in);
  // -0.0 is not below zero and passes, giving a deadline of now. NaN also passes this test and is
  // caught by the next one.
  if (secs < 0) {
    bind::raise(bind::panic_exception_type(), "cannot convert float seconds to Duration: value is negative");
    return std::nullopt;
  }
  if (!std::isfinite(secs) || secs >= 18446744073709551616.0) {
    bind::raise(bind::panic_exception_type(), "cannot convert float seconds to Duration: value is either too big or NaN");
    return std::nullopt;
  }
  const auto now = Clock::now();
  // The room left before the clock's maximum, in seconds, so a deadline that would overflow the
  // time_point is refused rather than added.
  const double room = std::chrono::duration<double>(Clock::time_point::max() - now).count();
  if (secs >= room) {
    bind::raise(bind::panic_exception_type(), "overflow when adding duration to instant");
    return std::nullopt;
  }
  // Rounded to the nearest nanosecond, not truncated.
  return now + std::chrono::nanoseconds(static_cast<int64_t>(std::llround(secs * 1e9)));
}

// Receiver::None because the constructor has no self; addr has no default and is required.
constexpr bind::Signature<1> kNew{"StreamMotionDriver", {{{"addr"}}}, bind::Receiver::None};

Outcome driver_new(PyTypeObject* tp, PyObject* args, PyObject* kwargs) {
  Args<1> a;
  if (!a.parse_tuple(kNew, args, kwargs)) return PyRef();
  driver::IpAddress addr;
  if (!bind::from_py(a[0], addr)) return PyRef();  // the address errors carry no argument name
  // Wrapped as an instance of tp, the type that tp_new was called for.
  return made(bind::wrap_as<StreamMotionDriver>(tp, StreamMotionDriver(addr)));
}

void driver_dealloc(PyObject* self) {
  // Stopping joins the runner, which must not wait for a lock this thread holds.
  StreamMotionDriver& d = bind::value_of<StreamMotionDriver>(self);
  // A driver without a connection is freed without releasing the GIL.
  if (d.has_connection()) {
    bind::GilRelease released;
    d.disconnect();
  }
  bind::dealloc_object<StreamMotionDriver>(self);
}

// thread_config defaults to None, which arrives as an empty optional.
constexpr bind::Signature<1> kConnect{"connect", {{{"thread_config", "None"}}}};

Outcome driver_connect(Exclusive<StreamMotionDriver> d, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  Args<1> a;
  if (!a.parse_fast(kConnect, args, nargs, kwnames)) return PyRef();
  std::optional<thread_util::ThreadConfig> thread_config;
  if (!a.get(0, thread_config)) return PyRef();
  // The lambda limits the GilRelease to the driver call alone, and the result is inspected with
  // the GIL held again.
  auto connected = [&] {
    bind::GilRelease released;
    return d->connect(std::move(thread_config));
  }();
  if (connected) return none();
  // The error side holds either an IoError or a StreamMotionError. An IoError becomes OSError
  // built from its OS code, or from EAGAIN when it carries none.
  if (const auto* spawn = std::get_if<base::IoError>(&connected.error())) {
    errno = spawn->os_code().value_or(EAGAIN);
    // PyErr_SetFromErrno sets the exception and returns null, so the Outcome carries no object and
    // signals the exception already set.
    return made(PyErr_SetFromErrno(PyExc_OSError));
  }
  // Any error that is not an IoError is taken as the StreamMotionError alternative.
  return std::get<StreamMotionError>(connected.error());
}

constexpr bind::Signature<1> kStart{"start", {{{"timeout_secs", "2.0"}}}};

Outcome driver_start(Exclusive<StreamMotionDriver> d, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  Args<1> a;
  if (!a.parse_fast(kStart, args, nargs, kwnames)) return PyRef();
  double secs = 2.0;
  if (!a.get(0, secs)) return PyRef();
  // Computed before the GIL is released, because deadline_after raises PanicException on a bad
  // value and returns nullopt.
  const auto deadline = deadline_after(secs);
  if (!deadline) return PyRef();
  auto started = [&] {
    bind::GilRelease released;
    // bind::signalled is handed to the driver so the wait can check for signals; if a handler
    // raised, failed() reports that exception.
    return d->start(*deadline, &bind::signalled);
  }();
  if (!started) return failed(started.error());
  return none();
}

// stop and refresh run with the GIL held, unlike disconnect, which releases it around the call.
PyObject* driver_stop(Exclusive<StreamMotionDriver> d) {
  d->stop();
  Py_RETURN_NONE;
}

PyObject* driver_disconnect(Exclusive<StreamMotionDriver> d) {
  {
    bind::GilRelease released;
    d->disconnect();
  }
  Py_RETURN_NONE;
}

PyObject* driver_refresh(Exclusive<StreamMotionDriver> d) {
  d->refresh();
  Py_RETURN_NONE;
}

constexpr bind::Signature<1> kCommandMotion{"command_motion", {{{"motion"}}}};

Outcome driver_command_motion(Exclusive<StreamMotionDriver> d, PyObject* const* args, Py_ssize_t nargs,
                              PyObject* kwnames) {
  Args<1> a;
  if (!a.parse_fast(kCommandMotion, args, nargs, kwnames)) return PyRef();
  proto::MotionCommandPacket motion;
  if (!a.get(0, motion)) return PyRef();
  // Runs without releasing the GIL; a failure comes back as the StreamMotionError.
  if (auto queued = d->command_motion(motion); !queued) return queued.error();
  return none();
}

constexpr bind::Signature<1> kCommandMotionBatch{"command_motion_batch", {{{"motions"}}}};

Outcome driver_command_motion_batch(Exclusive<StreamMotionDriver> d, PyObject* const* args, Py_ssize_t nargs,
                                    PyObject* kwnames) {
  Args<1> a;
  if (!a.parse_fast(kCommandMotionBatch, args, nargs, kwnames)) return PyRef();
  std::vector<proto::MotionCommandPacket> motions;
  if (!a.get(0, motions)) return PyRef();
  // The parsed vector is handed to the driver by move.
  if (auto queued = d->command_motion_batch(std::move(motions)); !queued) return queued.error();
  return none();
}

// The pulled values go to Python through to_py. Pulling takes the Exclusive accessor, like the
// mutating methods.
PyObject* driver_pull_states(Exclusive<StreamMotionDriver> d) { return bind::to_py(d->pull_states()); }

PyObject* driver_pull_command_positions(Exclusive<StreamMotionDriver> d) {
  return bind::to_py(d->pull_command_positions());
}

constexpr bind::Signature<1> kWaitForCommandPosition{"wait_for_command_position", {{{"timeout_ms", "200"}}}};

Outcome driver_wait_for_command_position(Exclusive<StreamMotionDriver> d, PyObject* const* args, Py_ssize_t nargs,
                                         PyObject* kwnames) {
  Args<1> a;
  if (!a.parse_fast(kWaitForCommandPosition, args, nargs, kwnames)) return PyRef();
  // timeout_ms defaults to 200 and goes to the driver with the same signal check as start.
  uint32_t timeout_ms = 200;
  if (!a.get(0, timeout_ms)) return PyRef();
  auto position = [&] {
    bind::GilRelease released;
    return d->wait_for_command_position(timeout_ms, &bind::signalled);
  }();
  if (!position) return failed(position.error());
  // The successful result is converted to its Python form through to_py, as with the limits below.
  return made(bind::to_py(position.value()));
}

constexpr bind::Signature<1> kFetchMovementLimits{"fetch_movement_limits", {{{"extra_axis", "0"}}}};

Outcome driver_fetch_movement_limits(Exclusive<StreamMotionDriver> d, PyObject* const* args, Py_ssize_t nargs,
                                     PyObject* kwnames) {
  Args<1> a;
  if (!a.parse_fast(kFetchMovementLimits, args, nargs, kwnames)) return PyRef();
  // extra_axis defaults to 0.
  uint8_t extra_axis = 0;
  if (!a.get(0, extra_axis)) return PyRef();
  auto limits = [&] {
    bind::GilRelease released;
    return d->fetch_movement_limits(extra_axis, &bind::signalled);
  }();
  if (!limits) return failed(limits.error());
  return made(bind::to_py(limits.value()));
}

// These four queries and driver_str take the Shared accessor; the other methods bound here take
// Exclusive.
PyObject* driver_is_connected(Shared<StreamMotionDriver> d) { return bind::to_py(d->is_connected()); }
PyObject* driver_is_started(Shared<StreamMotionDriver> d) { return bind::to_py(d->is_started()); }
PyObject* driver_has_errored(Shared<StreamMotionDriver> d) { return bind::to_py(d->has_connection_errored()); }
PyObject* driver_remote_addr(Shared<StreamMotionDriver> d) { return bind::to_py(d->remote().to_string()); }

// Example: "StreamMotionDriver(remote_addr: <remote address text>, connected: false)" for a driver
// that is not connected.
PyObject* driver_str(Shared<StreamMotionDriver> d) {
  return bind::to_py("StreamMotionDriver(remote_addr: " + d->remote().to_string() +
                     ", connected: " + (d->is_connected() ? "true" : "false") + ")");
}

const bind::MethodSpec kDriverMethods[] = {
    bind::method_noargs<driver_remote_addr>("get_remote_addr"),
    bind::method_noargs<driver_refresh>("refresh"),
    bind::method<driver_command_motion, kCommandMotion>(),
    bind::method<driver_command_motion_batch, kCommandMotionBatch>(),
    bind::method_noargs<driver_stop>("stop"),
    bind::method<driver_connect, kConnect>(),
    bind::method_noargs<driver_has_errored>("has_connection_errored"),
    bind::method<driver_start, kStart>(),
    bind::method_noargs<driver_disconnect>("disconnect"),
    bind::method_noargs<driver_is_connected>("is_connected"),
    bind::method_noargs<driver_is_started>("is_started"),
    bind::method<driver_fetch_movement_limits, kFetchMovementLimits>(),
    bind::method_noargs<driver_pull_states>("pull_states"),
    bind::method_noargs<driver_pull_command_positions>("pull_command_positions"),
    bind::method<driver_wait_for_command_position, kWaitForCommandPosition>(),
};
// str() of a driver goes through driver_str.
const PyType_Slot kDriverSlots[] = {bind::slot(Py_tp_str, &bind::unary<driver_str>)};

// Built once during static initialisation. dealloc is set after with_layout so that driver_dealloc
// overrides the deallocator from the layout and disconnects first.
const bind::ClassSpec kDriverSpec = [] {
  bind::ClassSpec spec = bind::with_layout<StreamMotionDriver>({
      .name = "StreamMotionDriver",
      .doc = bind::intern(kNew.doc()),
      .tp_new = &bind::new_<driver_new>,
      .methods = kDriverMethods,
      .slots = kDriverSlots,
  });
  spec.dealloc = &driver_dealloc;
  return spec;
}();

}  // namespace
}  // namespace kestrow::stmo::py

namespace kestrow::bind {

// The binding layer finds the driver's class through this specialisation, which is declared in
// driver_py.h.
const ClassSpec& ClassOf<stmo::driver::StreamMotionDriver>::spec() { return stmo::py::kDriverSpec; }

}  // namespace kestrow::bind
