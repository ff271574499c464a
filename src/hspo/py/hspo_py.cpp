#include "hspo/py/hspo_py.h"

#include <chrono>
#include <deque>
#include <cmath>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "bind/address.h"
#include "bind/args.h"
#include "bind/wait.h"
#include "hspo/broker.h"
#include "joints/py/joints_py.h"
#include "thread_util/py/thread_config_py.h"

namespace kestrow::hspo::py {
namespace {

using bind::Args;
using bind::Borrow;
using bind::borrow_of;
using bind::PyRef;
using bind::value_of;
using proto::JointAnglesPacket;
using proto::TcpCartesianPositionPacket;
using proto::VariablesPacket;

constexpr double kTwoTo64 = 18446744073709551616.0;
// A wait longer than this has no deadline (the clock cannot hold the sum); it still wakes
// every slice to run the signal handlers.
constexpr auto kNoDeadline = std::chrono::hours(24 * 365 * 100);

PyObject* raise_hspo_error(HspoError) { return bind::raise(PyExc_RuntimeError, kBrokerNotInitializedText); }

/// Seconds as a duration rounded to the nearest nanosecond; nullopt with PanicException set for
/// a negative value, NaN, an infinity or 2^64 seconds and more.
std::optional<std::chrono::nanoseconds> duration_from_secs(double secs) {
  if (secs < 0.0) {
    bind::raise(bind::panic_exception_type(), "cannot convert float seconds to Duration: value is negative");
    return std::nullopt;
  }
  if (!(secs < kTwoTo64)) {
    bind::raise(bind::panic_exception_type(),
                "cannot convert float seconds to Duration: value is either too big or NaN");
    return std::nullopt;
  }
  const double whole = std::floor(secs);
  const double nanos = std::round((secs - whole) * 1e9);
  constexpr double kMaxSecs = 9.2e9;  // beyond this the count of nanoseconds would overflow
  if (whole >= kMaxSecs) return std::chrono::nanoseconds::max();
  return std::chrono::seconds(static_cast<int64_t>(whole)) + std::chrono::nanoseconds(static_cast<int64_t>(nanos));
}

// ---- packet classes -------------------------------------------------------------------------------

PyObject* packet_joints(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const char* kNames[] = {"format", "template"};
  Args<2> a;
  if (!a.parse_fast("joints", kNames, 2, args, nargs, kwnames)) return nullptr;
  joints::JointFormat format{};
  joints::JointTemplate tmpl;
  if (!a.get(0, format) || !a.get(1, tmpl)) return nullptr;
  return bind::to_py(proto::joints_as(value_of<JointAnglesPacket>(self), format, tmpl));
}

const bind::MethodSpec kJointPacketMethods[] = {
    bind::method<packet_joints>(
        "joints",
        "joints($self, format, template)\n--\n\nReturns the joint angles converted from the internal FANUC radian "
        "format to the specified format and template."),
};

// ---- HspoReceiver ----------------------------------------------------------------------------------

HspoReceiver& receiver_of(PyObject* self) { return value_of<HspoReceiver>(self); }

PyObject* receiver_new(PyTypeObject* tp, PyObject* args, PyObject* kwargs) {
  static constexpr const char* kNames[] = {"ip_of_interest", "packet_buffer_size", "connection_timeout_secs"};
  Args<3> a;
  if (!a.parse_tuple("HspoReceiver", kNames, 1, args, kwargs)) return nullptr;
  uint64_t packet_buffer_size = 128;
  double connection_timeout_secs = 0.016;
  if (!a.get(1, packet_buffer_size) || !a.get(2, connection_timeout_secs)) return nullptr;
  IpAddress ip;
  if (!bind::from_py(a[0], ip)) return nullptr;  // the address errors carry no argument name
  const auto timeout = duration_from_secs(connection_timeout_secs);
  if (!timeout) return nullptr;
  // The broker slot may be held by a thread that waits for its broker to start: never wait for
  // it with the interpreter lock held.
  auto receiver = [&] {
    bind::GilRelease released;
    return HspoReceiver::try_new(ip, packet_buffer_size, *timeout);
  }();
  if (!receiver) return raise_hspo_error(receiver.error());
  return bind::wrap_as<HspoReceiver>(tp, std::move(receiver).value());
}

PyObject* receiver_is_connected(PyObject* self) { return bind::to_py(receiver_of(self).is_connected()); }

PyObject* receiver_clock_micros(PyObject* self) { return bind::to_py(receiver_of(self).clock_micros()); }

PyObject* receiver_clock_ms(PyObject* self) {
  return PyFloat_FromDouble(static_cast<double>(receiver_of(self).clock_micros()) / 1000.0);
}

PyObject* receiver_clock_pair(PyObject* self) {
  const auto [hspo_micros, system_micros] = receiver_of(self).clock_pair_micros();
  return Py_BuildValue("(KK)", static_cast<unsigned long long>(hspo_micros),
                       static_cast<unsigned long long>(system_micros));
}

/// How the methods of one queue name its packets: "wait_for_{key}_packet", "... a {what} packet".
struct Kind {
  const char* key;
  const char* what;
};
template <class P>
constexpr Kind kKind{};
template <>
constexpr Kind kKind<TcpCartesianPositionPacket>{"tcp", "TCP cartesian position"};
template <>
constexpr Kind kKind<JointAnglesPacket>{"joint", "joint angles"};
template <>
constexpr Kind kKind<VariablesPacket>{"var", "variables"};

/// `pattern` with each "{key}" and "{what}" replaced by the kind's texts.
std::string fill(std::string pattern, const Kind& kind) {
  for (const auto& [hole, text] : {std::pair{std::string("{key}"), kind.key}, std::pair{std::string("{what}"), kind.what}}) {
    for (size_t at = pattern.find(hole); at != std::string::npos; at = pattern.find(hole)) pattern.replace(at, hole.size(), text);
  }
  return pattern;
}

/// The packet as a new Python object, or None.
template <class P>
PyObject* packet_or_none(std::optional<P>& packet) {
  return packet ? bind::wrap(std::move(*packet)) : Py_NewRef(Py_None);
}

/// Waits up to `timeout_secs` for the next packet of type P; None on time-out and once the
/// queue is closed and empty.
template <class P>
PyObject* receiver_wait(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const char* kNames[] = {"timeout_secs"};
  Args<1> a;
  static const std::string kName = fill("wait_for_{key}_packet", kKind<P>);
  if (!a.parse_fast(kName.c_str(), kNames, 1, args, nargs, kwnames)) return nullptr;
  double secs = 0;
  if (!a.get(0, secs)) return nullptr;
  const auto timeout = duration_from_secs(secs);
  if (!timeout) return nullptr;
  Borrow borrow(borrow_of<HspoReceiver>(self), false);
  if (!borrow.ok()) return nullptr;
  QueueReceiver<P>* queue = receiver_of(self).template queue<P>();
  if (!queue) Py_RETURN_NONE;  // inherited across fork: closed and empty
  std::optional<P> packet;
  if (queue->try_take(packet) != Take::Empty || *timeout == std::chrono::nanoseconds::zero()) {
    return packet_or_none(packet);
  }
  auto wait = queue->wait();
  const auto take = [&](std::chrono::steady_clock::duration slice) {
    return wait.take_for(slice, packet) != Take::Empty;
  };
  const auto limit = *timeout >= kNoDeadline ? std::chrono::nanoseconds(kNoDeadline) : *timeout;
  // On an error (Ctrl-C) a packet kept for this wait since its last slice is dropped with it.
  if (bind::wait_released(take, limit) == bind::WaitResult::Error) return nullptr;
  // The deadline passed, but a packet may have been kept for this wait since its last slice:
  // it is this wait's, not the queue's.
  if (!packet) (void)wait.finish(packet);
  return packet_or_none(packet);
}

template <class P>
PyObject* receiver_try_recv(PyObject* self) {
  std::optional<P> packet;
  if (QueueReceiver<P>* queue = receiver_of(self).template queue<P>()) (void)queue->try_take(packet);
  return packet_or_none(packet);
}

template <class P>
PyObject* receiver_recv_all(PyObject* self) {
  PyRef list = PyRef::steal(PyList_New(0));
  if (!list) return nullptr;
  QueueReceiver<P>* queue = receiver_of(self).template queue<P>();
  if (!queue) return list.release();
  // Packets added while the list is built are taken too.
  for (auto batch = queue->take_all(); !batch.empty(); batch = queue->take_all()) {
    for (P& packet : batch) {
      PyRef item = PyRef::steal(bind::wrap(std::move(packet)));
      if (!item || PyList_Append(list.get(), item.get()) < 0) return nullptr;
    }
  }
  return list.release();
}

template <class P>
PyObject* receiver_clear(PyObject* self) {
  if (QueueReceiver<P>* queue = receiver_of(self).template queue<P>()) {
    while (!queue->take_all().empty()) {
    }
  }
  Py_RETURN_NONE;
}

void receiver_dealloc(PyObject* self) { bind::dealloc_object<HspoReceiver>(self); }

template <class P, template <class> class Entry>
bind::MethodSpec entry_for(const char* name, const char* doc) {
  return Entry<P>::spec(name, doc);
}

template <class P>
struct WaitEntry {
  static bind::MethodSpec spec(const char* name, const char* doc) { return bind::method<receiver_wait<P>>(name, doc); }
};
template <class P>
struct TryRecvEntry {
  static bind::MethodSpec spec(const char* name, const char* doc) { return bind::method_noargs<receiver_try_recv<P>>(name, doc); }
};
template <class P>
struct RecvAllEntry {
  static bind::MethodSpec spec(const char* name, const char* doc) { return bind::method_noargs<receiver_recv_all<P>>(name, doc); }
};
template <class P>
struct ClearEntry {
  static bind::MethodSpec spec(const char* name, const char* doc) { return bind::method_noargs<receiver_clear<P>>(name, doc); }
};

/// One method of the table: a family applied to the queue of packet type P.
struct QueueMethod {
  const char* name;  ///< pattern
  const char* signature;
  const char* doc;   ///< pattern
  const Kind* kind;
  bind::MethodSpec (*make)(const char* name, const char* doc);
};

template <template <class> class Entry, class P>
constexpr QueueMethod queue_method(const char* name, const char* signature, const char* doc) {
  return QueueMethod{name, signature, doc, &kKind<P>, &entry_for<P, Entry>};
}

constexpr const char* kWait = "wait_for_{key}_packet";
constexpr const char* kWaitDoc = "Blocks until a {what} packet is received or the timeout elapses.";
constexpr const char* kTryRecv = "try_recv_{key}_packet";
constexpr const char* kTryRecvDoc =
    "Returns the next buffered {what} packet without blocking, or `None` if the buffer is empty.";
constexpr const char* kRecvAll = "recv_all_{key}_packets";
constexpr const char* kRecvAllDoc = "Drains and returns all buffered {what} packets.";
constexpr const char* kClear = "clear_{key}_packet_buffer";
constexpr const char* kClearDoc = "Discards all buffered {what} packets.";

// In the order of the class's method table.
constexpr QueueMethod kQueueMethods[] = {
    queue_method<WaitEntry, TcpCartesianPositionPacket>(kWait, "($self, timeout_secs)", kWaitDoc),
    queue_method<WaitEntry, JointAnglesPacket>(kWait, "($self, timeout_secs)", kWaitDoc),
    queue_method<WaitEntry, VariablesPacket>(kWait, "($self, timeout_secs)", kWaitDoc),
    queue_method<TryRecvEntry, TcpCartesianPositionPacket>(kTryRecv, "($self)", kTryRecvDoc),
    queue_method<TryRecvEntry, JointAnglesPacket>(kTryRecv, "($self)", kTryRecvDoc),
    queue_method<TryRecvEntry, VariablesPacket>(kTryRecv, "($self)", kTryRecvDoc),
    queue_method<RecvAllEntry, TcpCartesianPositionPacket>(kRecvAll, "($self)", kRecvAllDoc),
    queue_method<RecvAllEntry, JointAnglesPacket>(kRecvAll, "($self)", kRecvAllDoc),
    queue_method<RecvAllEntry, VariablesPacket>(kRecvAll, "($self)", kRecvAllDoc),
    queue_method<ClearEntry, JointAnglesPacket>(kClear, "($self)", kClearDoc),
    queue_method<ClearEntry, TcpCartesianPositionPacket>(kClear, "($self)", kClearDoc),
    queue_method<ClearEntry, VariablesPacket>(kClear, "($self)", kClearDoc),
};

const std::vector<bind::MethodSpec>& receiver_methods() {
  static const std::vector<bind::MethodSpec> methods = [] {
    // The filled-in texts live as long as the type that points at them.
    static std::deque<std::string> texts;
    std::vector<bind::MethodSpec> out = {
        bind::method_noargs<receiver_is_connected>(
            "is_connected",
            "is_connected($self)\n--\n\nReturns `true` if a packet has been received from this robot recently."),
        bind::method_noargs<receiver_clock_micros>("clock_micros",
                                      "clock_micros($self)\n--\n\nReturns the cumulative HSPO clock in microseconds, "
                                      "accounting for wraps of the controller's 32-bit clock."),
        bind::method_noargs<receiver_clock_ms>("clock_ms",
                                  "clock_ms($self)\n--\n\nReturns the cumulative HSPO clock in milliseconds."),
        bind::method_noargs<receiver_clock_pair>("clock_pair_micros",
                                    "clock_pair_micros($self)\n--\n\nReturns a pair of `(hspo_clock_micros, "
                                    "system_time_micros)` for correlating controller time with system time."),
    };
    for (const QueueMethod& m : kQueueMethods) {
      const std::string& name = texts.emplace_back(fill(m.name, *m.kind));
      const std::string& doc = texts.emplace_back(name + m.signature + "\n--\n\n" + fill(m.doc, *m.kind));
      out.push_back(m.make(name.c_str(), doc.c_str()));
    }
    return out;
  }();
  return methods;
}

const bind::ClassSpec kReceiverSpec = [] {
  bind::ClassSpec spec = bind::with_layout<HspoReceiver>({
      .name = "HspoReceiver",
      .doc = "HspoReceiver(ip_of_interest, packet_buffer_size=128, connection_timeout_secs=0.016)\n--\n\n"
             "Receives HSPO (High Speed Position Output) packets from a specific FANUC controller.\n\n"
             "Created via [`initialize_broker`] followed by [`try_new`](Self::try_new). Packets are buffered "
             "internally\nand can be consumed with blocking or non-blocking methods.",
      .tp_new = &bind::new_<receiver_new>,
      .methods = receiver_methods(),
  });
  spec.dealloc = &receiver_dealloc;
  return spec;
}();

// ---- broker functions ---------------------------------------------------------------------------------

PyObject* initialize_broker(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const char* kNames[] = {"listen_on", "thread_config"};
  Args<2> a;
  if (!a.parse_fast("initialize_broker", kNames, 1, args, nargs, kwnames)) return nullptr;
  std::string listen_on;
  std::optional<thread_util::ThreadConfig> thread_config;
  if (!a.get(0, listen_on) || !a.get(1, thread_config)) return nullptr;
  const auto address = parse_listen_address(listen_on);
  if (!address) return bind::raise(PyExc_ValueError, "Invalid SocketAddr format for listen_on");
  auto started = [&] {
    bind::GilRelease released;
    return hspo::initialize_broker(*address, std::move(thread_config));
  }();
  if (!started) return raise_hspo_error(started.error());
  Py_RETURN_NONE;
}

PyObject* destroy_broker(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const char* kNames[] = {"wait_for_thread"};
  Args<1> a;
  if (!a.parse_fast("destroy_broker", kNames, 0, args, nargs, kwnames)) return nullptr;
  bool wait_for_thread = true;
  if (!a.get(0, wait_for_thread)) return nullptr;
  {
    bind::GilRelease released;
    hspo::destroy_broker(wait_for_thread);
  }
  Py_RETURN_NONE;
}

PyObject* has_broker_errored(PyObject*) {
  bool errored;
  {
    bind::GilRelease released;
    errored = hspo::has_broker_errored();
  }
  return bind::to_py(errored);
}

PyMethodDef kBrokerFunctions[] = {
    {"initialize_broker", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&bind::fastcall<initialize_broker>)),
     METH_FASTCALL | METH_KEYWORDS,
     "initialize_broker(listen_on, thread_config=None)\n--\n\nInitializes the global HSPO broker, binding a socket to "
     "`listen_on` and spawning a background listener thread.\n\nThis must be called before creating any "
     "[`HspoReceiver`]. Calling it again after initialization is a no-op."},
    {"destroy_broker", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&bind::fastcall<destroy_broker>)),
     METH_FASTCALL | METH_KEYWORDS,
     "destroy_broker(wait_for_thread=True)\n--\n\nShuts down the global HSPO broker\n\nIf `wait_for_thread` is "
     "`true`, this will block until the broker thread has fully exited."},
    {"has_broker_errored", reinterpret_cast<PyCFunction>(&bind::noargs<has_broker_errored>), METH_NOARGS,
     "has_broker_errored()\n--\n\nChecks if the HSPO broker thread has encountered an error.\nIf this returns `true`, "
     "the broker is likely non-functional and should be destroyed and re-initialized."},
};

}  // namespace

int add_broker_functions(PyObject* module) {
  PyRef module_name = PyRef::steal(PyModule_GetNameObject(module));
  if (!module_name) return -1;
  for (PyMethodDef& def : kBrokerFunctions) {
    PyRef fn = PyRef::steal(PyCFunction_NewEx(&def, module, module_name.get()));
    if (!fn || bind::add_to_module(module, def.ml_name, fn.get()) < 0) return -1;
  }
  return 0;
}

}  // namespace kestrow::hspo::py

namespace kestrow::records::py {

std::span<const bind::MethodSpec> PyExtras<hspo::proto::JointAnglesPacket>::methods() {
  return hspo::py::kJointPacketMethods;
}

}  // namespace kestrow::records::py

namespace kestrow::bind {

const ClassSpec& ClassOf<hspo::HspoReceiver>::spec() { return hspo::py::kReceiverSpec; }

}  // namespace kestrow::bind
