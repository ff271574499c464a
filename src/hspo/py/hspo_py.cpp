/*
 * Python bindings of the hspo submodule: a joints method for joint-angle packets, the HspoReceiver
 * class with its clock queries and four method families for each packet queue, and the broker
 * functions. The queue methods' names and docstrings are built by filling one pattern per family
 * with each packet kind, and those texts are interned. Calls that may block on the broker (making
 * a receiver, starting, stopping and querying the broker, waiting for a packet) release the
 * interpreter lock first. Every seconds argument passes through duration_from_secs, which sets
 * PanicException for values no duration can hold.
 */
#include "hspo/py/hspo_py.h"

#include <array>
#include <chrono>
#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bind/address.h"
#include "bind/args.h"
#include "bind/wait.h"
#include "hspo/driver/broker.h"
#include "hspo/errors.h"
#include "joints/py/joints_py.h"
#include "thread_util/py/thread_config_py.h"

namespace kestrow::hspo::py {
namespace {

using bind::Args;
using bind::Borrow;
using bind::borrow_of;
using bind::PyRef;
using bind::value_of;
using driver::HspoReceiver;
using driver::QueueReceiver;
using driver::Take;
using proto::JointAnglesPacket;
using proto::TcpCartesianPositionPacket;
using proto::VariablesPacket;

// 2^64 as a double, the first seconds value rejected as too big.
constexpr double kTwoTo64 = 18446744073709551616.0;
// A wait longer than this has no deadline (the clock cannot hold the sum); it still wakes
// every slice to run the signal handlers.
constexpr auto kNoDeadline = std::chrono::hours(24 * 365 * 100);

// Every HspoError maps to the same RuntimeError text, whatever the error value.
PyObject* raise_hspo_error(HspoError) { return bind::raise(PyExc_RuntimeError, kBrokerNotInitializedText); }

/// Seconds as a duration rounded to the nearest nanosecond; nullopt with PanicException set for
/// a negative value, NaN, an infinity or 2^64 seconds and more.
std::optional<std::chrono::nanoseconds> duration_from_secs(double secs) {
  // -0.0 is not below zero, so it passes as a zero duration.
  if (secs < 0.0) {
    bind::raise(bind::panic_exception_type(), "cannot convert float seconds to Duration: value is negative");
    return std::nullopt;
  }
  // Written as a negation so that NaN, whose comparisons are all false, is rejected here along
  // with the infinities.
  if (!(secs < kTwoTo64)) {
    bind::raise(bind::panic_exception_type(),
                "cannot convert float seconds to Duration: value is either too big or NaN");
    return std::nullopt;
  }
  const double whole = std::floor(secs);
  // For 0.016, whole is 0 and nanos is 16000000, i.e. 16 ms; a fraction that rounds to 1e9 ns just
  // adds up to the next whole second.
  const double nanos = std::round((secs - whole) * 1e9);
  constexpr double kMaxSecs = 9.2e9;  // beyond this the count of nanoseconds would overflow
  // 9.2e9 s is 9.2e18 ns, just under the int64_t maximum of about 9.22e18; larger whole counts
  // clamp to the longest duration.
  if (whole >= kMaxSecs) return std::chrono::nanoseconds::max();
  return std::chrono::seconds(static_cast<int64_t>(whole)) + std::chrono::nanoseconds(static_cast<int64_t>(nanos));
}

// ---- packet classes -------------------------------------------------------------------------------

constexpr bind::Signature<2> kJoints{"joints", {{{"format"}, {"template"}}}, bind::Receiver::Self,
                                     "Returns the joint angles converted from the internal FANUC radian format to "
                                     "the specified format and template."};

// The format is converted before the template, and a failed conversion ends the call with nullptr.
PyObject* packet_joints(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  Args<2> a;
  if (!a.parse_fast(kJoints, args, nargs, kwnames)) return nullptr;
  joints::JointFormat format{};
  joints::JointTemplate tmpl;
  if (!a.get(0, format) || !a.get(1, tmpl)) return nullptr;
  return bind::to_py(proto::joints_as(value_of<JointAnglesPacket>(self), format, tmpl));
}

// Attached to the JointAnglesPacket class through PyExtras below.
const bind::MethodSpec kJointPacketMethods[] = {bind::method<packet_joints, kJoints>()};

// ---- HspoReceiver ----------------------------------------------------------------------------------

HspoReceiver& receiver_of(PyObject* self) { return value_of<HspoReceiver>(self); }

// The defaults here are signature text; receiver_new starts its locals at the same values, 128 and
// 0.016.
constexpr bind::Signature<3> kReceiverNew{
    "HspoReceiver",
    {{{"ip_of_interest"}, {"packet_buffer_size", "128"}, {"connection_timeout_secs", "0.016"}}},
    bind::Receiver::None,
    "Receives HSPO (High Speed Position Output) packets from a specific FANUC controller.\n\n"
    "Created via [`initialize_broker`] followed by [`try_new`](Self::try_new). Packets are buffered internally\n"
    "and can be consumed with blocking or non-blocking methods."};

PyObject* receiver_new(PyTypeObject* tp, PyObject* args, PyObject* kwargs) {
  Args<3> a;
  if (!a.parse_tuple(kReceiverNew, args, kwargs)) return nullptr;
  uint64_t packet_buffer_size = 128;
  double connection_timeout_secs = 0.016;
  if (!a.get(1, packet_buffer_size) || !a.get(2, connection_timeout_secs)) return nullptr;
  driver::IpAddress ip;
  if (!bind::from_py(a[0], ip)) return nullptr;  // the address errors carry no argument name
  // The timeout is checked before the lock is released, so a bad value raises without touching the
  // broker.
  const auto timeout = duration_from_secs(connection_timeout_secs);
  if (!timeout) return nullptr;
  // The broker slot may be held by a thread that waits for its broker to start: never wait for
  // it with the interpreter lock held.
  auto receiver = [&] {
    bind::GilRelease released;
    return HspoReceiver::try_new(ip, packet_buffer_size, *timeout);
  }();
  // Any failure of try_new, such as a broker that was never initialized, becomes a RuntimeError.
  if (!receiver) return raise_hspo_error(receiver.error());
  return bind::wrap_as<HspoReceiver>(tp, std::move(receiver).value());
}

constexpr bind::Signature<0> kIsConnected{
    "is_connected", {}, bind::Receiver::Self, "Returns `true` if a packet has been received from this robot recently."};
constexpr bind::Signature<0> kClockMicros{"clock_micros", {}, bind::Receiver::Self,
                                          "Returns the cumulative HSPO clock in microseconds, accounting for wraps of "
                                          "the controller's 32-bit clock."};
constexpr bind::Signature<0> kClockMs{"clock_ms", {}, bind::Receiver::Self,
                                      "Returns the cumulative HSPO clock in milliseconds."};
constexpr bind::Signature<0> kClockPairMicros{"clock_pair_micros", {}, bind::Receiver::Self,
                                              "Returns a pair of `(hspo_clock_micros, system_time_micros)` for "
                                              "correlating controller time with system time."};

PyObject* receiver_is_connected(PyObject* self) { return bind::to_py(receiver_of(self).is_connected()); }

PyObject* receiver_clock_micros(PyObject* self) { return bind::to_py(receiver_of(self).clock_micros()); }

// Divides as doubles, so 1500 microseconds gives 1.5.
PyObject* receiver_clock_ms(PyObject* self) {
  return PyFloat_FromDouble(static_cast<double>(receiver_of(self).clock_micros()) / 1000.0);
}

PyObject* receiver_clock_pair(PyObject* self) {
  const auto [hspo_micros, system_micros] = receiver_of(self).clock_pair_micros();
  // Both values go to Python as unsigned 64-bit integers through the "K" format.
  return Py_BuildValue("(KK)", static_cast<unsigned long long>(hspo_micros),
                       static_cast<unsigned long long>(system_micros));
}

/// How the methods of one queue name its packets: "wait_for_{key}_packet", "... a {what} packet".
struct Kind {
  const char* key;
  const char* what;
};
// Only the three packet types below have kind texts; any other P gets null pointers.
template <class P>
constexpr Kind kKind{};
template <>
constexpr Kind kKind<TcpCartesianPositionPacket>{"tcp", "TCP cartesian position"};
template <>
constexpr Kind kKind<JointAnglesPacket>{"joint", "joint angles"};
template <>
constexpr Kind kKind<VariablesPacket>{"var", "variables"};

/// One method of every queue: its name and prose, where "{key}" and "{what}" stand for the kind.
struct Family {
  const char* name;
  const char* prose;
};
constexpr Family kWait{"wait_for_{key}_packet", "Blocks until a {what} packet is received or the timeout elapses."};
constexpr Family kTryRecv{"try_recv_{key}_packet",
                          "Returns the next buffered {what} packet without blocking, or `None` if the buffer is empty."};
constexpr Family kRecvAll{"recv_all_{key}_packets", "Drains and returns all buffered {what} packets."};
constexpr Family kClear{"clear_{key}_packet_buffer", "Discards all buffered {what} packets."};

/// `pattern` with each "{key}" and "{what}" replaced by the kind's texts.
std::string fill(std::string pattern, const Kind& kind) {
  // After each replacement the search restarts from the front; the kind texts contain no holes, so
  // the loop ends. With the joint kind, "wait_for_{key}_packet" becomes "wait_for_joint_packet".
  for (const auto& [hole, text] : {std::pair{std::string("{key}"), kind.key}, std::pair{std::string("{what}"), kind.what}}) {
    for (size_t at = pattern.find(hole); at != std::string::npos; at = pattern.find(hole)) pattern.replace(at, hole.size(), text);
  }
  return pattern;
}

/// The signature of `family`'s method on the queue of P, its texts kept for the process.
template <class P, size_t N>
bind::Signature<N> signature_of(const Family& family, std::array<bind::ParamSpec, N> params = {}) {
  return {bind::intern(fill(family.name, kKind<P>)), params, bind::Receiver::Self,
          bind::intern(fill(family.prose, kKind<P>))};
}

template <class P>
const bind::Signature<1>& wait_signature() {
  // A function-local static, so parsing and the method table use one signature, built on first
  // use.
  static const auto sig = signature_of<P, 1>(kWait, {{{"timeout_secs"}}});
  return sig;
}

/// The packet as a new Python object, or None.
template <class P>
PyObject* packet_or_none(std::optional<P>& packet) {
  // Py_NewRef hands the caller its own reference to None.
  return packet ? bind::wrap(std::move(*packet)) : Py_NewRef(Py_None);
}

/// Waits up to `timeout_secs` for the next packet of type P; None on time-out and once the
/// queue is closed and empty.
template <class P>
PyObject* receiver_wait(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  Args<1> a;
  if (!a.parse_fast(wait_signature<P>(), args, nargs, kwnames)) return nullptr;
  double secs = 0;
  if (!a.get(0, secs)) return nullptr;
  const auto timeout = duration_from_secs(secs);
  if (!timeout) return nullptr;
  // The wait goes ahead only once the receiver is borrowed.
  Borrow borrow(borrow_of<HspoReceiver>(self), false);
  if (!borrow.ok()) return nullptr;
  QueueReceiver<P>* queue = receiver_of(self).template queue<P>();
  if (!queue) Py_RETURN_NONE;  // inherited across fork: closed and empty
  std::optional<P> packet;
  // A buffered packet, a closed and empty queue, or a zero timeout returns at once without
  // registering a wait: a zero timeout on an empty queue gives None.
  if (queue->try_take(packet) != Take::Empty || *timeout == std::chrono::nanoseconds::zero()) {
    return packet_or_none(packet);
  }
  // While this Wait lives, a queue of capacity 0 keeps one packet for this call; leaving the
  // function unregisters it.
  auto wait = queue->wait();
  // Each slice ends the wait once it yields a value or finds the queue closed.
  const auto take = [&](std::chrono::steady_clock::duration slice) {
    return wait.take_for(slice, packet) != Take::Empty;
  };
  // A timeout of 1e10 s exceeds the hundred-year cap, so the limit becomes the cap instead of
  // overflowing the clock.
  const auto limit = *timeout >= kNoDeadline ? std::chrono::nanoseconds(kNoDeadline) : *timeout;
  // On an error (Ctrl-C) a packet kept for this wait since its last slice is dropped with it.
  if (bind::wait_released(take, limit) == bind::WaitResult::Error) return nullptr;
  // The deadline passed, but a packet may have been kept for this wait since its last slice:
  // it is this wait's, not the queue's.
  if (!packet) (void)wait.finish(packet);
  // An empty packet here means a timeout or a closed queue, both reported as None.
  return packet_or_none(packet);
}

template <class P>
PyObject* receiver_try_recv(PyObject* self) {
  std::optional<P> packet;
  // Without a queue, or with an empty one, the packet stays empty and None is returned; the Take
  // result is not needed.
  if (QueueReceiver<P>* queue = receiver_of(self).template queue<P>()) (void)queue->try_take(packet);
  return packet_or_none(packet);
}

template <class P>
PyObject* receiver_recv_all(PyObject* self) {
  // The list is stolen into PyRef, so every early return below releases it.
  PyRef list = PyRef::steal(PyList_New(0));
  if (!list) return nullptr;
  QueueReceiver<P>* queue = receiver_of(self).template queue<P>();
  // A receiver without a queue gives an empty list.
  if (!queue) return list.release();
  // Packets added while the list is built are taken too.
  for (auto batch = queue->take_all(); !batch.empty(); batch = queue->take_all()) {
    for (P& packet : batch) {
      PyRef item = PyRef::steal(bind::wrap(std::move(packet)));
      // On a failed wrap or append the partial list is released and nullptr returned.
      if (!item || PyList_Append(list.get(), item.get()) < 0) return nullptr;
    }
  }
  return list.release();
}

template <class P>
PyObject* receiver_clear(PyObject* self) {
  if (QueueReceiver<P>* queue = receiver_of(self).template queue<P>()) {
    // Repeats until a take_all comes back empty, so packets offered while clearing are discarded
    // too.
    while (!queue->take_all().empty()) {
    }
  }
  Py_RETURN_NONE;
}

void receiver_dealloc(PyObject* self) { bind::dealloc_object<HspoReceiver>(self); }

template <class P>
bind::MethodSpec wait_method() {
  return bind::method<receiver_wait<P>>(wait_signature<P>());
}
template <class P>
bind::MethodSpec try_recv_method() {
  return bind::method_noargs<receiver_try_recv<P>>(signature_of<P, 0>(kTryRecv));
}
template <class P>
bind::MethodSpec recv_all_method() {
  return bind::method_noargs<receiver_recv_all<P>>(signature_of<P, 0>(kRecvAll));
}
template <class P>
bind::MethodSpec clear_method() {
  return bind::method_noargs<receiver_clear<P>>(signature_of<P, 0>(kClear));
}

// Built once on first call; the class spec below is its only user.
const std::vector<bind::MethodSpec>& receiver_methods() {
  // In the order of the class's method table, which lists the buffers to clear joint angles first.
  static const std::vector<bind::MethodSpec> methods = {
      bind::method_noargs<receiver_is_connected, kIsConnected>(),
      bind::method_noargs<receiver_clock_micros, kClockMicros>(),
      bind::method_noargs<receiver_clock_ms, kClockMs>(),
      bind::method_noargs<receiver_clock_pair, kClockPairMicros>(),
      wait_method<TcpCartesianPositionPacket>(),
      wait_method<JointAnglesPacket>(),
      wait_method<VariablesPacket>(),
      try_recv_method<TcpCartesianPositionPacket>(),
      try_recv_method<JointAnglesPacket>(),
      try_recv_method<VariablesPacket>(),
      recv_all_method<TcpCartesianPositionPacket>(),
      recv_all_method<JointAnglesPacket>(),
      recv_all_method<VariablesPacket>(),
      clear_method<JointAnglesPacket>(),
      clear_method<TcpCartesianPositionPacket>(),
      clear_method<VariablesPacket>(),
  };
  return methods;
}

// Built once during static initialization; the deallocator is set after with_layout builds the
// rest.
const bind::ClassSpec kReceiverSpec = [] {
  bind::ClassSpec spec = bind::with_layout<HspoReceiver>({
      .name = "HspoReceiver",
      .doc = bind::doc<kReceiverNew>(),
      .tp_new = &bind::new_<receiver_new>,
      .methods = receiver_methods(),
  });
  spec.dealloc = &receiver_dealloc;
  return spec;
}();

// ---- broker functions ---------------------------------------------------------------------------------

constexpr bind::Signature<2> kInitializeBroker{
    "initialize_broker", {{{"listen_on"}, {"thread_config", "None"}}}, bind::Receiver::None,
    "Initializes the global HSPO broker, binding a socket to `listen_on` and spawning a background listener "
    "thread.\n\nThis must be called before creating any [`HspoReceiver`]. Calling it again after initialization "
    "is a no-op."};
constexpr bind::Signature<1> kDestroyBroker{
    "destroy_broker", {{{"wait_for_thread", "True"}}}, bind::Receiver::None,
    "Shuts down the global HSPO broker\n\nIf `wait_for_thread` is `true`, this will block until the broker "
    "thread has fully exited."};
constexpr bind::Signature<0> kHasBrokerErrored{
    "has_broker_errored", {}, bind::Receiver::None,
    "Checks if the HSPO broker thread has encountered an error.\nIf this returns `true`, the broker is likely "
    "non-functional and should be destroyed and re-initialized."};

PyObject* initialize_broker(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  Args<2> a;
  if (!a.parse_fast(kInitializeBroker, args, nargs, kwnames)) return nullptr;
  std::string listen_on;
  std::optional<thread_util::ThreadConfig> thread_config;
  if (!a.get(0, listen_on) || !a.get(1, thread_config)) return nullptr;
  const auto address = driver::parse_listen_address(listen_on);
  // The address is parsed before the broker is touched, so a malformed listen_on raises ValueError
  // with nothing started.
  if (!address) return bind::raise(PyExc_ValueError, "Invalid SocketAddr format for listen_on");
  auto started = [&] {
    bind::GilRelease released;
    // thread_config is moved into the broker, and the interpreter lock stays released while it
    // starts.
    return driver::initialize_broker(*address, std::move(thread_config));
  }();
  if (!started) return raise_hspo_error(started.error());
  Py_RETURN_NONE;
}

PyObject* destroy_broker(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  Args<1> a;
  if (!a.parse_fast(kDestroyBroker, args, nargs, kwnames)) return nullptr;
  bool wait_for_thread = true;
  if (!a.get(0, wait_for_thread)) return nullptr;
  {
    bind::GilRelease released;
    // With wait_for_thread true this can block until the broker thread exits, so the lock is
    // released first.
    driver::destroy_broker(wait_for_thread);
  }
  Py_RETURN_NONE;
}

PyObject* has_broker_errored(PyObject*) {
  bool errored;
  {
    bind::GilRelease released;
    // Queried with the lock released, as in the other broker calls.
    errored = driver::has_broker_errored();
  }
  return bind::to_py(errored);
}

const bind::MethodSpec kBrokerFunctions[] = {
    bind::method<initialize_broker, kInitializeBroker>(),
    bind::method<destroy_broker, kDestroyBroker>(),
    bind::method_noargs<has_broker_errored, kHasBrokerErrored>(),
};

}  // namespace

// Stops at the first failure and returns -1; functions added before it stay on the module.
int add_broker_functions(PyObject* module) {
  for (const bind::MethodSpec& function : kBrokerFunctions) {
    if (bind::add_function(module, function) < 0) return -1;
  }
  return 0;
}

}  // namespace kestrow::hspo::py

namespace kestrow::records::py {

// Gives JointAnglesPacket its joints method.
std::span<const bind::MethodSpec> PyExtras<hspo::proto::JointAnglesPacket>::methods() {
  return hspo::py::kJointPacketMethods;
}

}  // namespace kestrow::records::py

namespace kestrow::bind {

// Points the HspoReceiver class at the spec built above.
const ClassSpec& ClassOf<hspo::driver::HspoReceiver>::spec() { return hspo::py::kReceiverSpec; }

}  // namespace kestrow::bind
