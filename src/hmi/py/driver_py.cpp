/*
 * Exposes the HMI driver to Python as the class HmiDriver, with connect, disconnect and two status
 * queries, reads and writes of data ports, alarm clearing and the ASG registrations. Each method
 * parses its arguments against a Signature, takes a Borrow of the wrapped driver, checks the
 * port's flags and the values, then calls the driver. Reads, writes and clear_alarms return an
 * HmiHandle that pairs the driver's reply handle with a caster; the caster turns the reply into
 * the Python result only when the handle is queried. connect and disconnect run with the
 * interpreter lock released. kDriverSpec ties the constructor, the methods and driver_dealloc
 * together, and ClassOf hands it to the binding layer.
 */
#include "hmi/py/driver_py.h"

#include <chrono>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "bind/address.h"
#include "bind/args.h"
#include "bind/errors.h"
#include "hmi/py/asg_py.h"
#include "hmi/py/errors_py.h"
#include "hmi/py/handle_py.h"
#include "thread_util/py/thread_config_py.h"

namespace kestrow::hmi::py {
namespace {

using bind::Args;
using bind::Borrow;
using bind::borrow_of;
using bind::PyRef;
using bind::value_of;
using proto::ports::DataPortGeneric;
using proto::ports::DataPortVariants;
using proto::ports::Element;

// 2^64 as a double; together with the isfinite check in driver_connect, any time-out at or above
// it is a ValueError.
constexpr double kTwoTo64 = 18446744073709551616.0;

// No type check: this is only for the self of this class's own methods, while driver_from is the
// checked form for other objects.
driver::HmiDriver& driver_of(PyObject* self) { return value_of<driver::HmiDriver>(self); }

// No receiver, so this is the constructor's signature; its text also becomes the class docstring
// through bind::doc<kNew>.
constexpr bind::Signature<1> kNew{
    "HmiDriver", {{{"addr"}}}, bind::Receiver::None,
    "The main driver struct for interfacing with a FANUC robot via SNPX HMI.\n"
    "This struct manages the connection to the HMI, sending commands, reading/writing data ports, and "
    "registering ASG variables."};
// Builds an unconnected driver from the one addr argument; connect must be called before the port
// methods can get replies.
PyObject* driver_new(PyTypeObject* tp, PyObject* args, PyObject* kwargs) {
  Args<1> a;
  if (!a.parse_tuple(kNew, args, kwargs)) return nullptr;
  driver::IpAddress address;
  if (!bind::from_py(a[0], address)) return nullptr;  // the address errors carry no argument name
  return bind::wrap_as<driver::HmiDriver>(tp, driver::HmiDriver(address));
}

// The connection is released before the C++ object is destroyed, so the runner is stopped while
// the driver still exists.
void driver_dealloc(PyObject* self) {
  {
    // Stopping joins the runner, which must not wait for a lock this thread holds.
    bind::GilRelease released;
    driver_of(self).release_connection();
  }
  // The braces end the GilRelease first, so the object is destroyed with the interpreter lock held
  // again.
  bind::dealloc_object<driver::HmiDriver>(self);
}

// The timeout's default (1 s) shows as "..." in the text signature.
constexpr bind::Signature<2> kConnect{"connect", {{{"timeout_secs", "..."}, {"thread_config", "None"}}}};
// Converts timeout_secs to nanoseconds, then connects with the lock released, so other Python
// threads run while it blocks.
PyObject* driver_connect(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  Args<2> a;
  if (!a.parse_fast(kConnect, args, nargs, kwnames)) return nullptr;
  double secs = 1.0;
  std::optional<thread_util::ThreadConfig> thread_config;
  if (!a.get(0, secs) || !a.get(1, thread_config)) return nullptr;
  Borrow borrow(borrow_of<driver::HmiDriver>(self), true);
  if (!borrow.ok()) return nullptr;
  // Zero and negatives fail here with an HMI error; NaN compares false with 0.0, passes, and is
  // caught by the isfinite check below as a ValueError.
  if (secs <= 0.0) return raise_hmi_error(HmiError::other("timeout_secs must be positive"));
  if (!std::isfinite(secs) || secs >= kTwoTo64) {
    return bind::raise(PyExc_ValueError, "timeout_secs must be a finite number of seconds below 2^64");
  }
  // The cap of 1e9 s keeps the product at 1e18 ns, inside int64's range of about 9.2e18. For
  // example 2.5 s gives 2500000000 ns, while 5e12 s is cut to 1e18 ns.
  const auto timeout = std::chrono::nanoseconds(static_cast<int64_t>(std::llround(std::min(secs, 1e9) * 1e9)));
  // A positive time-out under half a nanosecond rounds to zero, for example 1e-10 s gives
  // llround(0.1) = 0.
  if (timeout.count() == 0) return raise_hmi_error(HmiError::other("Timeout must be positive"));
  driver::HmiDriver& driver = driver_of(self);
  auto connected = [&] {
    bind::GilRelease released;
    // signalled is passed so that the wait can run the interpreter's signal handlers and stop when
    // one raises.
    return driver.connect(timeout, std::move(thread_config), &signalled);
  }();
  if (PyErr_Occurred()) return nullptr;  // a signal handler raised while connecting
  if (!connected) {
    // The failure is either an operating-system error, raised as the matching OSError subclass, or
    // an HmiError.
    if (const auto* os = std::get_if<base::IoError>(&connected.error())) return raise_os_error(*os);
    return raise_hmi_error(std::get<HmiError>(connected.error()));
  }
  Py_RETURN_NONE;
}

// Like connect, it runs with the lock released; a failure is raised as an HMI error.
PyObject* driver_disconnect(PyObject* self) {
  Borrow borrow(borrow_of<driver::HmiDriver>(self), true);
  if (!borrow.ok()) return nullptr;
  driver::HmiDriver& driver = driver_of(self);
  auto done = [&] {
    bind::GilRelease released;
    return driver.disconnect();
  }();
  if (!done) return raise_hmi_error(done.error());
  Py_RETURN_NONE;
}

// Only reads the driver's state, so it keeps the interpreter lock.
PyObject* driver_is_connected(PyObject* self) {
  Borrow borrow(borrow_of<driver::HmiDriver>(self), false);
  if (!borrow.ok()) return nullptr;
  return bind::to_py(driver_of(self).is_connected());
}

PyObject* driver_has_errored(PyObject* self) {
  Borrow borrow(borrow_of<driver::HmiDriver>(self), false);
  if (!borrow.ok()) return nullptr;
  return bind::to_py(driver_of(self).has_connection_errored());
}

// ---- data-port values -------------------------------------------------------------------------

/// Whether `obj` is a typing.Sequence other than a str; nullopt with the error set.
std::optional<bool> is_sequence(PyObject* obj) {
  static PyObject* sequence = nullptr;  // typing.Sequence, kept for the life of the process
  if (sequence == nullptr) {
    PyRef typing = PyRef::steal(PyImport_ImportModule("typing"));
    if (!typing) return std::nullopt;
    // The new reference is kept for the rest of the process; if the import or lookup fails, the
    // next call tries again.
    sequence = PyObject_GetAttrString(typing.get(), "Sequence");
    if (sequence == nullptr) return std::nullopt;
  }
  const int is_seq = PyObject_IsInstance(obj, sequence);
  if (is_seq < 0) return std::nullopt;
  const int is_str = PyObject_IsInstance(obj, reinterpret_cast<PyObject*>(&PyUnicode_Type));
  if (is_str < 0) return std::nullopt;
  // A str counts as a Sequence to typing, but here it is one text value, so "abc" becomes one
  // string and not three.
  return is_seq == 1 && is_str == 0;
}

/// One element of a write, checked to be of the element's Python type.
template <class T>
bool element_from(PyObject* obj, T& out, const char* prefix) {
  // The element type picks the Python type it accepts: uint8_t takes only bool (the int 1 is
  // refused), int16_t takes int, and anything else takes str.
  constexpr bool kBool = std::is_same_v<T, uint8_t>;
  constexpr bool kWord = std::is_same_v<T, int16_t>;
  const char* name = kBool ? "bool" : kWord ? "int" : "str";
  // bool subclasses int, so True passes PyLong_Check and reaches from_py for a word port.
  const bool right_type = kBool ? PyBool_Check(obj) : kWord ? PyLong_Check(obj) : PyUnicode_Check(obj);
  // Sets a TypeError such as "Expected type int" and returns false through the comma expression.
  if (!right_type) return bind::raise(PyExc_TypeError, std::string(prefix) + name), false;
  if constexpr (kBool) {
    out = obj == Py_True ? 1 : 0;
    return true;
  } else {
    // The range check for int16_t and the text conversion are left to from_py.
    return bind::from_py(obj, out);
  }
}

/// One value or a sequence of values of the element T (uint8_t bits, int16_t words, strings).
template <class T>
std::optional<std::vector<T>> values_from(PyObject* value) {
  // A lone value becomes a one-element vector, so write(port, 5, True) on a bit port sends [1]. An
  // empty sequence gives an empty vector.
  const auto seq = is_sequence(value);
  if (!seq) return std::nullopt;
  std::vector<T> out;
  if (!*seq) {
    T one{};
    if (!element_from(value, one, "Expected type ")) return std::nullopt;
    out.push_back(std::move(one));
    return out;
  }
  PyRef iter = PyRef::steal(PyObject_GetIter(value));
  if (!iter) return std::nullopt;
  // PyIter_Next returns null both at the end and on an error; the PyErr_Occurred check below tells
  // the two apart.
  while (PyObject* item = PyIter_Next(iter.get())) {
    PyRef item_ref = PyRef::steal(item);
    T one{};
    // Stops at the first element of the wrong type, and nothing is sent.
    if (!element_from(item, one, "Expected sequence of type ")) return std::nullopt;
    out.push_back(std::move(one));
  }
  if (PyErr_Occurred()) return std::nullopt;
  return out;
}

// The kind's rule gives its element, which picks the vector type that PortValues holds.
std::optional<proto::ports::PortValues> port_values(DataPortVariants kind, PyObject* value) {
  switch (proto::ports::rule(kind).element) {
    case Element::Bit:
      if (auto v = values_from<uint8_t>(value)) return proto::ports::PortValues(std::move(*v));
      return std::nullopt;
    case Element::Word:
      if (auto v = values_from<int16_t>(value)) return proto::ports::PortValues(std::move(*v));
      return std::nullopt;
    case Element::Text:
      if (auto v = values_from<std::string>(value)) return proto::ports::PortValues(std::move(*v));
      return std::nullopt;
  }
  return std::nullopt;
}

/// The handle of a write: None once the controller answered.
PyObject* ack_handle(base::Result<driver::HmiHandle<driver::Ack>, HmiError> written) {
  // A request that could not be built is raised here, with InvalidIntSize raised as a ValueError.
  if (!written) return raise_request_error(written.error());
  // caster_null with zero counts, so the handle's result is None once the controller has
  // acknowledged.
  return PyHmiHandleGeneric::into_pyobject(
      PyHmiHandleGeneric{std::move(written.value().handle), &caster_null, 0, 0});
}

constexpr bind::Signature<3> kWrite{"write", {{{"port"}, {"index"}, {"value"}}}};
constexpr bind::Signature<3> kWriteUnsafe{"write_unsafe", {{{"port"}, {"index"}, {"value"}}}};

/// write and write_unsafe: the unchecked one skips the port's writable checks.
PyObject* write_port(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                     const bind::Signature<3>& sig, bool checked) {
  // The order is: arguments, borrow, the flag checks (only when checked), conversion of the value,
  // then the send.
  Args<3> a;
  if (!a.parse_fast(sig, args, nargs, kwnames)) return nullptr;
  DataPortGeneric port;
  size_t index = 0;
  if (!a.get(0, port) || !a.get(1, index)) return nullptr;
  Borrow borrow(borrow_of<driver::HmiDriver>(self), false);
  if (!borrow.ok()) return nullptr;
  // port.writable is the flag stored on this port object, while rule(kind).writable tells whether
  // the kind supports writes at all.
  if (checked) {
    if (!port.writable) return bind::raise(PyExc_PermissionError, "Port is not writable");
    if (!proto::ports::rule(port.kind).writable) {
      return raise_hmi_error(HmiError::other("Unsupported port for write"));
    }
  }
  auto values = port_values(port.kind, a[2]);
  if (!values) return nullptr;
  // Both write and write_unsafe reach write_array_unsafe; all the checking happens above.
  return ack_handle(driver_of(self).write_array_unsafe(port.kind, index, std::move(*values)));
}

PyObject* driver_write(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return write_port(self, args, nargs, kwnames, kWrite, true);
}

PyObject* driver_write_unsafe(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return write_port(self, args, nargs, kwnames, kWriteUnsafe, false);
}

PyObject* driver_clear_alarms(PyObject* self) {
  Borrow borrow(borrow_of<driver::HmiDriver>(self), false);
  if (!borrow.ok()) return nullptr;
  // Sends the command text through driver.write and returns an acknowledgement handle.
  return ack_handle(driver_of(self).write("CLRALM"));
}

/// The Python-value casters of a read, by element and by one value or several.
PyCaster read_caster(Element element, size_t count) {
  if (element == Element::Bit) {
    return count == 1 ? &py_caster<&driver::caster_bit> : &py_caster<&driver::caster_bits>;
  }
  return count == 1 ? &py_caster<&driver::caster_word> : &py_caster_words;
}

constexpr bind::Signature<3> kRead{"read", {{{"port"}, {"index"}, {"count", "1"}}}};
PyObject* driver_read(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  Args<3> a;
  if (!a.parse_fast(kRead, args, nargs, kwnames)) return nullptr;
  DataPortGeneric port;
  size_t index = 0;
  size_t count = 1;
  if (!a.get(0, port) || !a.get(1, index) || !a.get(2, count)) return nullptr;
  Borrow borrow(borrow_of<driver::HmiDriver>(self), false);
  if (!borrow.ok()) return nullptr;
  // Permission and element checks come before the count check, so count 0 on an unreadable port is
  // a PermissionError.
  if (!port.readable) return bind::raise(PyExc_PermissionError, "Port is not readable");
  const Element element = proto::ports::rule(port.kind).element;
  if (element == Element::Text) return raise_hmi_error(HmiError::other("Unsupported port for read"));
  if (count == 0) return bind::raise(PyExc_ValueError, "Count must be positive");
  auto read = driver_of(self).read_port(port.kind, index, count);
  if (!read) return raise_request_error(read.error());
  // first comes from the driver. second is the driver's count for bits but the requested count for
  // words. For example read(port, 1, 3) on a word port stores 3, and py_caster_words builds a list
  // of three ints.
  return PyHmiHandleGeneric::into_pyobject(
      PyHmiHandleGeneric{std::move(read.value().handle), read_caster(element, count), read.value().first,
                         element == Element::Bit ? read.value().count : static_cast<uint16_t>(count)});
}

const bind::MethodSpec kDriverMethods[] = {
    bind::method<driver_connect, kConnect>(),
    bind::method_noargs<driver_disconnect>("disconnect"),
    bind::method_noargs<driver_is_connected>("is_connected"),
    bind::method_noargs<driver_has_errored>("has_connection_errored"),
    // The ASG registrations (hmi/py/asg_register_py.cpp).
    bind::method<register_asg, kRegisterAsg>(),
    bind::method<register_sysvar_asg, kRegisterSysvarAsg>(),
    bind::method<register_asg_array, kRegisterAsgArray>(),
    bind::method<register_sysvar_asg_array, kRegisterSysvarAsgArray>(),
    bind::method<driver_write, kWrite>(),
    bind::method<driver_write_unsafe, kWriteUnsafe>(),
    bind::method<driver_read, kRead>(),
    bind::method_noargs<driver_clear_alarms>("clear_alarms"),
};

const bind::ClassSpec kDriverSpec = [] {
  bind::ClassSpec spec = bind::with_layout<driver::HmiDriver>({
      .name = "HmiDriver",
      .doc = bind::doc<kNew>(),
      .tp_new = &bind::new_<driver_new>,
      .methods = kDriverMethods,
  });
  // Replaces the dealloc that with_layout set, so driver_dealloc releases the connection first.
  spec.dealloc = &driver_dealloc;
  return spec;
}();


}  // namespace

int add_const_data_port_generic_to_module(PyObject* module, DataPortVariants kind, bool readable, bool writable) {
  PyRef port = PyRef::steal(bind::wrap(DataPortGeneric{readable, writable, kind}));
  if (!port) return -1;
  // The constant is named after its kind; this returns 0 on success or -1 with the error set.
  return bind::add_to_module(module, proto::ports::rule(kind).name.data(), port.get());
}

// It is called from code running without the lock, so it takes the lock before PyErr_CheckSignals,
// which is nonzero when a handler raised.
bool signalled() {
  bind::GilAcquire gil;
  return PyErr_CheckSignals() != 0;
}

driver::HmiDriver* driver_from(PyObject* obj, const char* argument_name) {
  PyTypeObject* tp = bind::type_of<driver::HmiDriver>();
  if (tp == nullptr) return nullptr;
  if (!PyObject_TypeCheck(obj, tp)) {
    bind::raise_not_instance(obj, "HmiDriver");
    // Adds argument_name to the TypeError just raised.
    bind::wrap_argument_error(argument_name);
    return nullptr;
  }
  return &driver_of(obj);
}

}  // namespace kestrow::hmi::py

namespace kestrow::bind {

const ClassSpec& ClassOf<hmi::driver::HmiDriver>::spec() { return hmi::py::kDriverSpec; }

}  // namespace kestrow::bind
