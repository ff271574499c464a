#pragma once
// Python classes and functions of the `hspo` submodule. The packet classes come from their
// descriptions (hspo/proto/packets.h); this header adds what the descriptions cannot say, and
// must be included wherever a packet class is made.

#include <array>
#include <span>
#include <string>
#include <type_traits>

#include "bind/class.h"
#include "hspo/driver/receiver.h"
#include "hspo/proto/packets.h"
#include "records/py/record_py.h"

namespace kestrow::hspo::py {

template <class R>
concept Packet = std::is_same_v<R, proto::TcpCartesianPositionPacket> || std::is_same_v<R, proto::JointAnglesPacket> ||
                 std::is_same_v<R, proto::VariablesPacket>;

/// str() of a packet: its text form.
template <Packet R>
PyObject* packet_str(PyObject* self) {
  const std::string text = proto::to_text(bind::value_of<R>(self));
  return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

/// Adds the functions initialize_broker, destroy_broker and has_broker_errored, in this order.
int add_broker_functions(PyObject* module);

}  // namespace kestrow::hspo::py

namespace kestrow::records::py {

template <class R>
  requires hspo::py::Packet<R>
struct LayerExtras<R> {
  static std::span<const PyType_Slot> slots() {
    static const std::array<PyType_Slot, 1> kSlots{bind::slot(Py_tp_str, &bind::unary<hspo::py::packet_str<R>>)};
    return kSlots;
  }
};

template <>
struct PyExtras<hspo::proto::JointAnglesPacket> {
  static std::span<const bind::MethodSpec> methods();
};

}  // namespace kestrow::records::py

namespace kestrow::bind {

template <>
struct ClassOf<hspo::driver::HspoReceiver> {
  static const ClassSpec& spec();
};

}  // namespace kestrow::bind
