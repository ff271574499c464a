#pragma once
// Python classes and functions of the `hspo` submodule.

#include "bind/class.h"
#include "hspo/proto/packets.h"
#include "hspo/receiver.h"

namespace kestrow::hspo::py {

/// Adds the functions initialize_broker, destroy_broker and has_broker_errored, in this order.
int add_broker_functions(PyObject* module);

}  // namespace kestrow::hspo::py

namespace kestrow::bind {

template <>
struct ClassOf<hspo::HspoReceiver> {
  static const ClassSpec& spec();
};
template <>
struct ClassOf<hspo::proto::TcpCartesianPositionPacket> {
  static const ClassSpec& spec();
};
template <>
struct ClassOf<hspo::proto::JointAnglesPacket> {
  static const ClassSpec& spec();
};
template <>
struct ClassOf<hspo::proto::VariablesPacket> {
  static const ClassSpec& spec();
};

}  // namespace kestrow::bind
