#include "stmo/py/driver_py.h"

#include <cmath>
#include <string>
#include <vector>

#include "bind/args.h"
#include "bind/wait.h"
#include "bind/address.h"
#include "stmo/py/errors_py.h"
#include "stmo/py/packets_py.h"
#include "thread_util/py/thread_config_py.h"

namespace kestrow::stmo::py {
namespace {

using bind::Args;
using bind::Borrow;
using bind::borrow_of;
using bind::PyRef;
using bind::value_of;
using driver::StreamMotionDriver;
using Clock = std::chrono::steady_clock;

StreamMotionDriver& driver_of(PyObject* self) { return value_of<StreamMotionDriver>(self); }

/// A failed call's error: the exception a signal handler set while waiting, else the driver's.
PyObject* failed(const StreamMotionError& error) {
  if (PyErr_Occurred()) return nullptr;
  return raise_stmo_error(error);
}

/// The deadline `secs` from now, as start() takes it: the seconds narrowed to single precision,
/// refused (PanicException) when negative, not a number, too large for a duration, or past the
/// clock's range.
std::optional<Clock::time_point> deadline_after(double secs_in) {
  const double secs = static_cast<float>(secs_in);
  if (secs < 0) {
    bind::raise(bind::panic_exception_type(), "cannot convert float seconds to Duration: value is negative");
    return std::nullopt;
  }
  if (!std::isfinite(secs) || secs >= 18446744073709551616.0) {
    bind::raise(bind::panic_exception_type(), "cannot convert float seconds to Duration: value is either too big or NaN");
    return std::nullopt;
  }
  const auto now = Clock::now();
  const double room = std::chrono::duration<double>(Clock::time_point::max() - now).count();
  if (secs >= room) {
    bind::raise(bind::panic_exception_type(), "overflow when adding duration to instant");
    return std::nullopt;
  }
  return now + std::chrono::nanoseconds(static_cast<int64_t>(std::llround(secs * 1e9)));
}

PyObject* driver_new(PyTypeObject* tp, PyObject* args, PyObject* kwargs) {
  static constexpr const char* kNames[] = {"addr"};
  Args<1> a;
  if (!a.parse_tuple("StreamMotionDriver", kNames, 1, args, kwargs)) return nullptr;
  driver::IpAddress addr;
  if (!bind::from_py(a[0], addr)) return nullptr;  // the address errors carry no argument name
  return bind::wrap_as<StreamMotionDriver>(tp, StreamMotionDriver(addr));
}

void driver_dealloc(PyObject* self) {
  // Stopping joins the runner, which must not wait for a lock this thread holds.
  if (driver_of(self).has_connection()) {
    bind::GilRelease released;
    driver_of(self).disconnect();
  }
  bind::dealloc_object<StreamMotionDriver>(self);
}

/// Runs `body` on the driver under the given borrow.
template <bool Exclusive, class F>
PyObject* with_driver(PyObject* self, F&& body) {
  Borrow borrow(borrow_of<StreamMotionDriver>(self), Exclusive);
  if (!borrow.ok()) return nullptr;
  return body(driver_of(self));
}

PyObject* driver_connect(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const char* kNames[] = {"thread_config"};
  Args<1> a;
  if (!a.parse_fast("connect", kNames, 0, args, nargs, kwnames)) return nullptr;
  std::optional<thread_util::ThreadConfig> thread_config;
  if (!a.get(0, thread_config)) return nullptr;
  return with_driver<true>(self, [&](StreamMotionDriver& d) -> PyObject* {
    auto connected = [&] {
      bind::GilRelease released;
      return d.connect(std::move(thread_config));
    }();
    if (connected) Py_RETURN_NONE;
    if (const auto* spawn = std::get_if<base::IoError>(&connected.error())) {
      errno = spawn->os_code().value_or(EAGAIN);
      return PyErr_SetFromErrno(PyExc_OSError);
    }
    return raise_stmo_error(std::get<StreamMotionError>(connected.error()));
  });
}

PyObject* driver_start(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const char* kNames[] = {"timeout_secs"};
  Args<1> a;
  if (!a.parse_fast("start", kNames, 0, args, nargs, kwnames)) return nullptr;
  double secs = 2.0;
  if (!a.get(0, secs)) return nullptr;
  const auto deadline = deadline_after(secs);
  if (!deadline) return nullptr;
  return with_driver<true>(self, [&](StreamMotionDriver& d) -> PyObject* {
    auto started = [&] {
      bind::GilRelease released;
      return d.start(*deadline, &bind::signalled);
    }();
    if (!started) return failed(started.error());
    Py_RETURN_NONE;
  });
}

PyObject* driver_stop(PyObject* self) {
  return with_driver<true>(self, [](StreamMotionDriver& d) -> PyObject* {
    d.stop();
    Py_RETURN_NONE;
  });
}

PyObject* driver_disconnect(PyObject* self) {
  return with_driver<true>(self, [](StreamMotionDriver& d) -> PyObject* {
    {
      bind::GilRelease released;
      d.disconnect();
    }
    Py_RETURN_NONE;
  });
}

PyObject* driver_refresh(PyObject* self) {
  return with_driver<true>(self, [](StreamMotionDriver& d) -> PyObject* {
    d.refresh();
    Py_RETURN_NONE;
  });
}

PyObject* driver_command_motion(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const char* kNames[] = {"motion"};
  Args<1> a;
  if (!a.parse_fast("command_motion", kNames, 1, args, nargs, kwnames)) return nullptr;
  proto::MotionCommandPacket motion;
  if (!a.get(0, motion)) return nullptr;
  return with_driver<true>(self, [&](StreamMotionDriver& d) -> PyObject* {
    if (auto queued = d.command_motion(motion); !queued) return raise_stmo_error(queued.error());
    Py_RETURN_NONE;
  });
}

PyObject* driver_command_motion_batch(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const char* kNames[] = {"motions"};
  Args<1> a;
  if (!a.parse_fast("command_motion_batch", kNames, 1, args, nargs, kwnames)) return nullptr;
  std::vector<proto::MotionCommandPacket> motions;
  if (!a.get(0, motions)) return nullptr;
  return with_driver<true>(self, [&](StreamMotionDriver& d) -> PyObject* {
    if (auto queued = d.command_motion_batch(std::move(motions)); !queued) return raise_stmo_error(queued.error());
    Py_RETURN_NONE;
  });
}

PyObject* driver_pull_states(PyObject* self) {
  return with_driver<true>(self, [](StreamMotionDriver& d) { return bind::to_py(d.pull_states()); });
}

PyObject* driver_pull_command_positions(PyObject* self) {
  return with_driver<true>(self, [](StreamMotionDriver& d) { return bind::to_py(d.pull_command_positions()); });
}

PyObject* driver_wait_for_command_position(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                           PyObject* kwnames) {
  static constexpr const char* kNames[] = {"timeout_ms"};
  Args<1> a;
  if (!a.parse_fast("wait_for_command_position", kNames, 0, args, nargs, kwnames)) return nullptr;
  uint32_t timeout_ms = 200;
  if (!a.get(0, timeout_ms)) return nullptr;
  return with_driver<true>(self, [&](StreamMotionDriver& d) -> PyObject* {
    auto position = [&] {
      bind::GilRelease released;
      return d.wait_for_command_position(timeout_ms, &bind::signalled);
    }();
    if (!position) return failed(position.error());
    return bind::to_py(position.value());
  });
}

PyObject* driver_fetch_movement_limits(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const char* kNames[] = {"extra_axis"};
  Args<1> a;
  if (!a.parse_fast("fetch_movement_limits", kNames, 0, args, nargs, kwnames)) return nullptr;
  uint8_t extra_axis = 0;
  if (!a.get(0, extra_axis)) return nullptr;
  return with_driver<true>(self, [&](StreamMotionDriver& d) -> PyObject* {
    auto limits = [&] {
      bind::GilRelease released;
      return d.fetch_movement_limits(extra_axis, &bind::signalled);
    }();
    if (!limits) return failed(limits.error());
    return bind::to_py(limits.value());
  });
}

PyObject* driver_is_connected(PyObject* self) {
  return with_driver<false>(self, [](StreamMotionDriver& d) { return bind::to_py(d.is_connected()); });
}

PyObject* driver_is_started(PyObject* self) {
  return with_driver<false>(self, [](StreamMotionDriver& d) { return bind::to_py(d.is_started()); });
}

PyObject* driver_has_errored(PyObject* self) {
  return with_driver<false>(self, [](StreamMotionDriver& d) { return bind::to_py(d.has_connection_errored()); });
}

PyObject* driver_remote_addr(PyObject* self) {
  return with_driver<false>(self, [](StreamMotionDriver& d) { return bind::to_py(d.remote().to_string()); });
}

PyObject* driver_str(PyObject* self) {
  return with_driver<false>(self, [](StreamMotionDriver& d) {
    return bind::to_py("StreamMotionDriver(remote_addr: " + d.remote().to_string() +
                       ", connected: " + (d.is_connected() ? "true" : "false") + ")");
  });
}

const bind::MethodSpec kDriverMethods[] = {
    bind::method_noargs<driver_remote_addr>("get_remote_addr"),
    bind::method_noargs<driver_refresh>("refresh"),
    bind::method<driver_command_motion>("command_motion", "command_motion($self, motion)\n--\n\n"),
    bind::method<driver_command_motion_batch>("command_motion_batch", "command_motion_batch($self, motions)\n--\n\n"),
    bind::method_noargs<driver_stop>("stop"),
    bind::method<driver_connect>("connect", "connect($self, thread_config=None)\n--\n\n"),
    bind::method_noargs<driver_has_errored>("has_connection_errored"),
    bind::method<driver_start>("start", "start($self, timeout_secs=2.0)\n--\n\n"),
    bind::method_noargs<driver_disconnect>("disconnect"),
    bind::method_noargs<driver_is_connected>("is_connected"),
    bind::method_noargs<driver_is_started>("is_started"),
    bind::method<driver_fetch_movement_limits>("fetch_movement_limits",
                                               "fetch_movement_limits($self, extra_axis=0)\n--\n\n"),
    bind::method_noargs<driver_pull_states>("pull_states"),
    bind::method_noargs<driver_pull_command_positions>("pull_command_positions"),
    bind::method<driver_wait_for_command_position>("wait_for_command_position",
                                                   "wait_for_command_position($self, timeout_ms=200)\n--\n\n"),
};
const PyType_Slot kDriverSlots[] = {bind::slot(Py_tp_str, &bind::unary<driver_str>)};

const bind::ClassSpec kDriverSpec = [] {
  bind::ClassSpec spec = bind::with_layout<StreamMotionDriver>({
      .name = "StreamMotionDriver",
      .doc = "StreamMotionDriver(addr)\n--\n\n",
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

const ClassSpec& ClassOf<stmo::driver::StreamMotionDriver>::spec() { return stmo::py::kDriverSpec; }

}  // namespace kestrow::bind
