#include "rmi/py/driver_py.h"

#include "bind/address.h"

#include <chrono>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "bind/args.h"
#include "bind/wait.h"
#include "rmi/py/errors_py.h"
#include "rmi/py/packet_py.h"
#include "thread_util/py/thread_config_py.h"

namespace kestrow::rmi::py {
namespace {

using bind::Args;
using bind::Exclusive;
using bind::PyRef;
using bind::Shared;
using bind::value_of;
using driver::IpAddress;
using driver::RmiDriver;
using driver::RmiDriverConfig;
using driver::RequestHandle;

// ---- shared pieces ------------------------------------------------------------------------------

/// What a method body gives: a new object, or the error the binding layer raises (a null object:
/// a Python exception is already set).
using Outcome = base::Result<PyRef, RmiError>;

/// A new reference (or nullptr with an exception set) as an outcome.
Outcome made(PyObject* obj) { return PyRef::steal(obj); }

/// The longest wait of the queue: `wait_all()` and `wait_next()` give up after this many seconds.
constexpr double kWaitForeverSecs = 100000.0;
/// No wait of ours needs more than a century; longer ones are cut to it (and so still end).
constexpr double kLongestWaitSecs = 100.0 * 365 * 24 * 3600;

/// Waits up to `timeout` (nullopt: without end) for the handle's cell without the interpreter
/// lock. Gives false when it stayed empty; nullopt when a signal handler raised (the exception
/// is set).
std::optional<bool> wait_filled(const RequestHandle& handle, std::optional<std::chrono::nanoseconds> timeout) {
  if (handle.is_set()) return true;
  if (timeout && *timeout <= std::chrono::nanoseconds::zero()) return false;
  const RequestHandle own = handle;  // the wait uses its own references
  const auto wait_for = [&](std::chrono::steady_clock::duration slice) { return own.wait_for(slice); };
  switch (bind::wait_released(wait_for, timeout)) {
    case bind::WaitResult::Done: return true;
    case bind::WaitResult::TimedOut: return false;
    case bind::WaitResult::Error: break;
  }
  return std::nullopt;
}

/// A reply as an object of `expected`: the ResponsePacket object handed to its
/// from_response_packet (natively for the module's own reply classes). Whatever that raises
/// passes through.
PyObject* reply_as(PyObject* expected, const ResponsePacket& reply) {
  if (is_native_reply_class(expected)) return native_reply(expected, reply);
  PyRef packet = PyRef::steal(bind::to_py(reply));
  if (!packet) return nullptr;
  return PyObject_CallMethod(expected, "from_response_packet", "O", packet.get());
}

/// The reply of a handle's result as an object of `expected`, or its error.
Outcome result_as(PyObject* expected, const base::Result<ResponsePacket, RmiError>& result) {
  if (!result) return result.error();
  return made(reply_as(expected, result.value()));
}

PyObject* new_handle(RequestHandle handle, PyObject* expected) {
  return bind::wrap(PyRmiHandle{std::move(handle), PyRef::borrow(expected)});
}

constexpr bind::Signature<1> kClassGetItem{"__class_getitem__", {{{"key"}}}, bind::Receiver::Cls};

PyObject* class_getitem(PyObject* cls, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  Args<1> a;
  if (!a.parse_fast(kClassGetItem, args, nargs, kwnames)) return nullptr;
  return Py_GenericAlias(cls, a[0]);
}

// ---- RmiDriverConfig ---------------------------------------------------------------------------

constexpr bind::Signature<5> kConfigNew{"RmiDriverConfig",
                                        {{{"address"},
                                          {"expected_major_version", "7"},
                                          {"software_options", "None"},
                                          {"buffer_cnt", "8"},
                                          {"timeout_secs", "2.0"}}},
                                        bind::Receiver::None};

Outcome config_new(PyTypeObject* tp, PyObject* args, PyObject* kwargs) {
  Args<5> a;
  if (!a.parse_tuple(kConfigNew, args, kwargs)) return PyRef();
  IpAddress address;
  uint8_t expected_major_version = 7;
  std::optional<std::vector<SoftwareOptions>> software_options;
  uint8_t buffer_cnt = 8;
  double timeout_secs = 2.0;
  if (!a.get(0, address) || !a.get(1, expected_major_version) || !a.get(2, software_options) ||
      !a.get(3, buffer_cnt) || !a.get(4, timeout_secs)) {
    return PyRef();
  }
  auto config = RmiDriverConfig::create(address, expected_major_version, software_options.value_or(std::vector<SoftwareOptions>{}),
                                        buffer_cnt, timeout_secs);
  if (!config) return config.error();
  return made(bind::wrap_as<RmiDriverConfig>(tp, std::move(config).value()));
}

RmiDriverConfig& config_of(PyObject* self) { return value_of<RmiDriverConfig>(self); }

PyObject* get_address(PyObject* self) {
  const std::string text = config_of(self).address.to_string();
  return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}
int set_address(PyObject* self, PyObject* value) {
  std::string text;
  if (!bind::extract(value, "address", text)) return -1;
  return bind::deliver_status(config_of(self).set_address(text));
}

PyObject* get_major(PyObject* self) { return bind::to_py(config_of(self).expected_major_version); }
int set_major(PyObject* self, PyObject* value) {
  return bind::extract(value, "expected_major_version", config_of(self).expected_major_version) ? 0 : -1;
}

PyObject* get_options(PyObject* self) { return bind::to_py(config_of(self).software_options); }
int set_options(PyObject* self, PyObject* value) {
  return bind::extract(value, "software_options", config_of(self).software_options) ? 0 : -1;
}

PyObject* get_buffer_cnt(PyObject* self) { return bind::to_py(config_of(self).buffer_cnt); }
int set_buffer_cnt(PyObject* self, PyObject* value) {
  uint8_t count = 0;
  if (!bind::extract(value, "buffer_cnt", count)) return -1;
  return bind::deliver_status(config_of(self).set_buffer_cnt(count));
}

PyObject* get_timeout(PyObject* self) { return PyFloat_FromDouble(config_of(self).timeout.as_secs_f64()); }
int set_timeout(PyObject* self, PyObject* value) {
  double secs = 0;
  if (!bind::extract(value, "timeout_secs", secs)) return -1;
  return bind::deliver_status(config_of(self).set_timeout_secs(secs));
}

const bind::PropertySpec kConfigProperties[] = {
    bind::property<get_address, set_address>("address"),
    bind::property<get_major, set_major>("expected_major_version"),
    bind::property<get_options, set_options>("software_options"),
    bind::property<get_buffer_cnt, set_buffer_cnt>("buffer_cnt"),
    bind::property<get_timeout, set_timeout>("timeout_secs"),
};

const bind::ClassSpec kConfigSpec = bind::with_layout<RmiDriverConfig>({
    .name = "RmiDriverConfig",
    .doc = bind::doc<kConfigNew>(),
    .tp_new = &bind::new_<config_new>,
    .properties = kConfigProperties,
});

// ---- RmiDriver ---------------------------------------------------------------------------------

RmiDriver& driver_of(PyObject* self) { return value_of<RmiDriver>(self); }

constexpr bind::Signature<1> kDriverNew{"RmiDriver", {{{"config"}}}, bind::Receiver::None};

PyObject* driver_new(PyTypeObject* tp, PyObject* args, PyObject* kwargs) {
  Args<1> a;
  if (!a.parse_tuple(kDriverNew, args, kwargs)) return nullptr;
  RmiDriverConfig value;
  if (!a.get(0, value)) return nullptr;
  return bind::wrap_as<RmiDriver>(tp, RmiDriver(std::move(value)));
}

void driver_dealloc(PyObject* self) {
  // Destroying the connection stops and joins the runner, which must not wait for a lock
  // this thread holds.
  if (auto connection = driver_of(self).take_connection()) {
    bind::GilRelease released;
    connection.reset();
  }
  bind::dealloc_object<RmiDriver>(self);
}

/// Between slices of a blocking driver call: runs the signal handlers (KeyboardInterrupt).
bool signalled() {
  bind::GilAcquire gil;
  return PyErr_CheckSignals() != 0;
}

constexpr bind::Signature<1> kConnect{"connect", {{{"thread_config", "None"}}}};

Outcome driver_connect(Exclusive<RmiDriver> driver, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  Args<1> a;
  if (!a.parse_fast(kConnect, args, nargs, kwnames)) return PyRef();
  std::optional<thread_util::ThreadConfig> thread_config;
  if (!a.get(0, thread_config)) return PyRef();
  auto reply = [&] {
    bind::GilRelease released;
    return driver->connect(std::move(thread_config), &signalled);
  }();
  if (PyErr_Occurred()) return PyRef();  // a signal handler raised while connecting
  if (!reply) return reply.error();
  return made(bind::wrap(reply.value()));
}

Outcome driver_disconnect(Exclusive<RmiDriver> driver) {
  auto handle = [&] {
    bind::GilRelease released;
    return driver->disconnect(&signalled);
  }();
  if (PyErr_Occurred()) return PyRef();  // a signal handler raised while waiting for the runner
  if (!handle) return handle.error();
  PyTypeObject* expected = bind::type_of<proto::communication::FrcDisconnectResponse>();
  if (expected == nullptr) return PyRef();
  return made(new_handle(std::move(handle).value(), reinterpret_cast<PyObject*>(expected)));
}

PyObject* driver_is_connected(Shared<RmiDriver> driver) { return bind::to_py(driver->is_connected()); }

PyObject* driver_has_errored(Shared<RmiDriver> driver) { return bind::to_py(driver->has_connection_errored()); }

PyObject* driver_version(Shared<RmiDriver> driver) {
  const auto version = driver->version();
  if (!version) Py_RETURN_NONE;
  return Py_BuildValue("(ii)", version->first, version->second);
}

// Shared: sending is safe from several threads (the numbering is atomic, the channel takes many
// senders), while connect and disconnect hold the driver alone.
constexpr bind::Signature<1> kSend{"send", {{{"packet"}}}};

Outcome driver_send(Shared<RmiDriver> driver, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  Args<1> a;
  if (!a.parse_fast(kSend, args, nargs, kwnames)) return PyRef();
  SendPacket packet;
  PyRef expected;
  if (auto native = native_request(a[0])) {
    packet = std::move(native->packet);
    expected = PyRef::borrow(reinterpret_cast<PyObject*>(native->reply_type));
  } else {
    if (PyErr_Occurred()) return PyRef();
    // Any other object says by these two methods what it sends and how its reply is read.
    PyRef envelope = PyRef::steal(PyObject_CallMethod(a[0], "into_send_packet", nullptr));
    if (!envelope) return PyRef();
    if (!bind::from_py(envelope.get(), packet)) return PyRef();
    expected =
        PyRef::steal(PyObject_CallMethod(reinterpret_cast<PyObject*>(Py_TYPE(a[0])), "counterpart_typeinfo", nullptr));
    if (!expected) return PyRef();
    if (!PyType_Check(expected.get())) return made(bind::raise_not_instance(expected.get(), "type"));
  }
  auto handle = driver->send(std::move(packet));
  if (!handle) return handle.error();
  return made(new_handle(std::move(handle).value(), expected.get()));
}

Outcome driver_send_full_reset(Shared<RmiDriver> driver) {
  const SendPacket reset = rmi::pack<SendPacket>(proto::commands::FrcReset{});
  // Reset, abort, then reset again: the first two are awaited and their outcome, whatever it
  // is, does not matter. A controller that stays connected but silent would hold each wait for
  // good, so each gets the configured time-out; running out of it is an outcome like any other.
  const auto step_timeout = driver->config().timeout.as_duration();
  for (const SendPacket& packet : {reset, rmi::pack<SendPacket>(proto::commands::FrcAbort{})}) {
    auto handle = driver->send(packet);
    if (!handle) return handle.error();
    if (!wait_filled(handle.value(), step_timeout)) return PyRef();
  }
  auto handle = driver->send(reset);
  if (!handle) return handle.error();
  PyTypeObject* expected = bind::type_of<proto::commands::FrcResetResponse>();
  if (expected == nullptr) return PyRef();
  return made(new_handle(std::move(handle).value(), reinterpret_cast<PyObject*>(expected)));
}

const bind::MethodSpec kDriverMethods[] = {
    bind::method<driver_connect, kConnect>(),
    bind::method_noargs<driver_disconnect>("disconnect"),
    bind::method_noargs<driver_is_connected>("is_connected"),
    bind::method_noargs<driver_has_errored>("has_connection_errored"),
    bind::method_noargs<driver_version>("version"),
    bind::method<driver_send, kSend>(),
    bind::method_noargs<driver_send_full_reset>("send_full_reset"),
};

const bind::ClassSpec kDriverSpec = [] {
  bind::ClassSpec spec = bind::with_layout<RmiDriver>({
      .name = "RmiDriver",
      .doc = bind::doc<kDriverNew>(),
      .tp_new = &bind::new_<driver_new>,
      .methods = kDriverMethods,
  });
  spec.dealloc = &driver_dealloc;
  return spec;
}();

// ---- RmiHandle ---------------------------------------------------------------------------------

PyRmiHandle& handle_of(PyObject* self) { return value_of<PyRmiHandle>(self); }

constexpr bind::Signature<1> kWaitTimeout{"wait_timeout", {{{"timeout_secs"}}}};
constexpr bind::Signature<1> kWaitAllTimeout{"wait_all_timeout", {{{"timeout_secs"}}}};
constexpr bind::Signature<1> kWaitNextTimeout{"wait_next_timeout", {{{"timeout_secs"}}}};

/// Converts argument `timeout_secs` to a wait duration.
bool timeout_arg(const bind::Signature<1>& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                 std::chrono::nanoseconds& out) {
  Args<1> a;
  if (!a.parse_fast(sig, args, nargs, kwnames)) return false;
  double secs = 0;
  if (!a.get(0, secs)) return false;
  const auto duration = bind::timeout_secs_arg(secs, kLongestWaitSecs);
  if (!duration) return false;
  out = *duration;
  return true;
}

/// The reply of `handle` after waiting up to `timeout` (nullopt: without end), read by `read`;
/// the time-out error when the handle stays empty, the handle's own error when it holds one.
template <class Read>
Outcome wait_and_read(const RequestHandle& handle, std::optional<std::chrono::nanoseconds> timeout, Read&& read) {
  const auto filled = wait_filled(handle, timeout);
  if (!filled) return PyRef();
  if (!*filled) return RmiError::timeout();
  auto result = handle.get();
  if (!result) return result.error();
  return made(read(result.value()));
}

/// The handle's result after waiting up to `timeout` (nullopt: without end), as its expected class.
Outcome handle_result(PyObject* self, std::optional<std::chrono::nanoseconds> timeout) {
  const PyRmiHandle& h = handle_of(self);
  return wait_and_read(h.handle, timeout, [&](const ResponsePacket& reply) { return reply_as(h.expected.get(), reply); });
}

PyObject* handle_is_set(PyObject* self) { return bind::to_py(handle_of(self).handle.is_set()); }

Outcome handle_get(PyObject* self) {
  const PyRmiHandle& h = handle_of(self);
  return result_as(h.expected.get(), h.handle.get());
}

Outcome handle_wait(PyObject* self) { return handle_result(self, std::nullopt); }

Outcome handle_wait_timeout(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  std::chrono::nanoseconds timeout{};
  if (!timeout_arg(kWaitTimeout, args, nargs, kwnames, timeout)) return PyRef();
  return handle_result(self, timeout);
}

const bind::MethodSpec kHandleMethods[] = {
    bind::method_noargs<handle_is_set>("is_set"),
    bind::method_noargs<handle_get>("get"),
    bind::method<handle_wait_timeout, kWaitTimeout>(),
    bind::method_noargs<handle_wait>("wait"),
    bind::method<class_getitem, kClassGetItem>(METH_CLASS),
};

const bind::ClassSpec kHandleSpec = bind::with_layout<PyRmiHandle>({
    .name = "RmiHandle",
    .methods = kHandleMethods,
});

// ---- RmiHandleQueue ----------------------------------------------------------------------------

using SharedQueue = Shared<PyRmiHandleQueue>;
using ExclusiveQueue = Exclusive<PyRmiHandleQueue>;

constexpr const char* kNoQueueClass = "Cannot convert packet to Python object without a known type";

/// A reply as an object of the queue's class.
PyObject* queue_reply(const PyRmiHandleQueue& q, const ResponsePacket& reply) {
  if (!q.queue_class) return bind::raise(PyExc_ValueError, kNoQueueClass);
  return reply_as(q.queue_class.get(), reply);
}

/// Appends the reply as an object of the queue's class to `list`; a conversion that raises
/// leaves the reply out. False only when the list itself could not grow.
bool append_converted(PyObject* list, const PyRmiHandleQueue& q, const ResponsePacket& reply) {
  PyRef item = PyRef::steal(queue_reply(q, reply));
  if (!item) {
    PyErr_Clear();
    return true;
  }
  return PyList_Append(list, item.get()) == 0;
}

constexpr bind::Signature<0> kQueueNew{"RmiHandleQueue", {}, bind::Receiver::None};

PyObject* queue_new(PyTypeObject* tp, PyObject* args, PyObject* kwargs) {
  if (PyTuple_GET_SIZE(args) != 0 || (kwargs != nullptr && PyDict_GET_SIZE(kwargs) != 0)) {
    return bind::raise(PyExc_TypeError, "RmiHandleQueue() takes no arguments");
  }
  return bind::wrap_as<PyRmiHandleQueue>(tp, PyRmiHandleQueue{});
}

/// `__name__` of a class, as text.
std::optional<std::string> class_name(PyObject* cls) {
  PyRef name = PyRef::steal(PyObject_GetAttrString(cls, "__name__"));
  if (!name) return std::nullopt;
  std::string text;
  if (!bind::from_py(name.get(), text)) return std::nullopt;
  return text;
}

constexpr bind::Signature<1> kPush{"push", {{{"handle"}}}};
constexpr bind::Signature<1> kPacketIntoPy{"packet_into_py", {{{"packet"}}}};

PyObject* queue_push(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  Args<1> a;
  if (!a.parse_fast(kPush, args, nargs, kwnames)) return nullptr;
  PyRmiHandle handle{RequestHandle::create(""), {}};
  if (!a.get(0, handle)) return nullptr;
  // The handle is read before the queue is borrowed.
  bind::Borrow borrow(bind::borrow_of<PyRmiHandleQueue>(self), true);
  if (!borrow.ok()) return nullptr;
  PyRmiHandleQueue& q = value_of<PyRmiHandleQueue>(self);
  if (q.queue_class) {
    // Only the names are compared, so a class of the same name from elsewhere is accepted.
    const auto expected = class_name(q.queue_class.get());
    if (!expected) return nullptr;
    const auto got = class_name(handle.expected.get());
    if (!got) return nullptr;
    if (*expected != *got) {
      return bind::raise(PyExc_TypeError, "Mismatched response handle types: expected " + *expected + ", got " + *got);
    }
  } else {
    q.queue_class = handle.expected;
  }
  q.queue.push(std::move(handle.handle));
  Py_RETURN_NONE;
}

PyObject* queue_packet_into_py(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  Args<1> a;
  if (!a.parse_fast(kPacketIntoPy, args, nargs, kwnames)) return nullptr;
  ResponsePacket packet;
  if (!a.get(0, packet)) return nullptr;
  bind::Borrow borrow(bind::borrow_of<PyRmiHandleQueue>(self), false);
  if (!borrow.ok()) return nullptr;
  return queue_reply(value_of<PyRmiHandleQueue>(self), packet);
}

PyObject* queue_handles(SharedQueue q) {
  PyRef list = PyRef::steal(PyList_New(0));
  if (!list || !q->queue_class) return list.release();
  for (const RequestHandle& h : q->queue.handles()) {
    PyRef item = PyRef::steal(new_handle(h, q->queue_class.get()));
    if (!item || PyList_Append(list.get(), item.get()) < 0) return nullptr;
  }
  return list.release();
}

PyObject* queue_responses(SharedQueue q) {
  PyRef list = PyRef::steal(PyList_New(0));
  if (!list) return nullptr;
  for (const RequestHandle& h : q->queue.handles()) {
    auto result = h.get();
    if (result && !append_converted(list.get(), *q, result.value())) return nullptr;
  }
  return list.release();
}

/// The replies of all handles, in order, sharing one deadline; stops at the first error. A
/// handle still empty at the deadline gives the time-out error.
base::Result<std::vector<ResponsePacket>, RmiError> wait_all(const PyRmiHandleQueue& q,
                                                             std::chrono::nanoseconds timeout, bool& interrupted) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + timeout;
  std::vector<ResponsePacket> replies;
  for (const RequestHandle& h : q.queue.handles()) {
    const auto left = std::max<Clock::duration>(deadline - Clock::now(), Clock::duration::zero());
    const auto filled = wait_filled(h, std::chrono::duration_cast<std::chrono::nanoseconds>(left));
    if (!filled) {
      interrupted = true;
      return replies;
    }
    if (!*filled) return RmiError::timeout();
    auto result = h.get();
    if (!result) return result.error();
    replies.push_back(std::move(result).value());
  }
  return replies;
}

// The shared borrow lasts through the waits, so another thread cannot push or clear meanwhile.
Outcome queue_wait_all_for(SharedQueue q, std::chrono::nanoseconds timeout) {
  bool interrupted = false;
  auto replies = wait_all(*q, timeout, interrupted);
  if (interrupted) return PyRef();
  if (!replies) return replies.error();
  PyRef list = PyRef::steal(PyList_New(0));
  if (!list) return PyRef();
  for (const ResponsePacket& reply : replies.value()) {
    if (!append_converted(list.get(), *q, reply)) return PyRef();
  }
  return list;
}

Outcome queue_wait_all_timeout(SharedQueue q, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  std::chrono::nanoseconds timeout{};
  if (!timeout_arg(kWaitAllTimeout, args, nargs, kwnames, timeout)) return PyRef();
  return queue_wait_all_for(q, timeout);
}

Outcome queue_wait_all(SharedQueue q) {
  return queue_wait_all_for(q, std::chrono::seconds(static_cast<int64_t>(kWaitForeverSecs)));
}

Outcome queue_wait_next_for(SharedQueue q, std::chrono::nanoseconds timeout) {
  const auto& handles = q->queue.handles();
  const auto next = std::find_if(handles.begin(), handles.end(), [](const RequestHandle& h) { return !h.is_set(); });
  if (next == handles.end()) return RmiError::not_fulfilled();
  const RequestHandle handle = *next;
  return wait_and_read(handle, timeout, [&](const ResponsePacket& reply) { return queue_reply(*q, reply); });
}

Outcome queue_wait_next_timeout(SharedQueue q, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  std::chrono::nanoseconds timeout{};
  if (!timeout_arg(kWaitNextTimeout, args, nargs, kwnames, timeout)) return PyRef();
  return queue_wait_next_for(q, timeout);
}

Outcome queue_wait_next(SharedQueue q) {
  return queue_wait_next_for(q, std::chrono::seconds(static_cast<int64_t>(kWaitForeverSecs)));
}

PyObject* queue_all_set(SharedQueue q) { return bind::to_py(q->queue.all_set()); }

PyObject* queue_prune(ExclusiveQueue q) {
  q->queue.prune();
  Py_RETURN_NONE;
}

Outcome queue_raise_errors(SharedQueue q) {
  // Looks only up to the first handle still empty: what lies behind it is not looked at.
  for (const RequestHandle& h : q->queue.handles()) {
    auto result = h.get();
    if (result) continue;
    if (result.error().kind() == RmiErrorKind::NotFulfilled) break;
    return result.error();
  }
  return PyRef::borrow(Py_None);
}

PyObject* queue_clear(ExclusiveQueue q) {
  q->queue.clear();
  Py_RETURN_NONE;
}

const bind::MethodSpec kQueueMethods[] = {
    bind::method<queue_push, kPush>(),
    bind::method<queue_packet_into_py, kPacketIntoPy>(),
    bind::method_noargs<queue_handles>("handles"),
    bind::method_noargs<queue_responses>("responses"),
    bind::method<queue_wait_all_timeout, kWaitAllTimeout>(),
    bind::method_noargs<queue_wait_all>("wait_all"),
    bind::method<queue_wait_next_timeout, kWaitNextTimeout>(),
    bind::method_noargs<queue_wait_next>("wait_next"),
    bind::method_noargs<queue_all_set>("all_set"),
    bind::method_noargs<queue_prune>("prune"),
    bind::method_noargs<queue_raise_errors>("raise_errors"),
    bind::method_noargs<queue_clear>("clear"),
    bind::method<class_getitem, kClassGetItem>(METH_CLASS),
};

const bind::ClassSpec kQueueSpec = bind::with_layout<PyRmiHandleQueue>({
    .name = "RmiHandleQueue",
    .doc = bind::doc<kQueueNew>(),
    .tp_new = &bind::new_<queue_new>,
    .methods = kQueueMethods,
});

}  // namespace
}  // namespace kestrow::rmi::py

namespace kestrow::bind {

const ClassSpec& ClassOf<rmi::driver::RmiDriverConfig>::spec() { return rmi::py::kConfigSpec; }
const ClassSpec& ClassOf<rmi::driver::RmiDriver>::spec() { return rmi::py::kDriverSpec; }
const ClassSpec& ClassOf<rmi::py::PyRmiHandle>::spec() { return rmi::py::kHandleSpec; }
const ClassSpec& ClassOf<rmi::py::PyRmiHandleQueue>::spec() { return rmi::py::kQueueSpec; }

}  // namespace kestrow::bind
