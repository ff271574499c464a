#pragma once
// Python classes RmiDriverConfig, RmiDriver, RmiHandle and RmiHandleQueue.

#include "bind/class.h"
#include "bind/ref.h"
#include "rmi/driver/config.h"
#include "rmi/driver/driver.h"
#include "rmi/driver/handle.h"

namespace kestrow::rmi::py {

/// What an rmi.RmiHandle holds: the request's handle and the class its reply is read as.
struct PyRmiHandle {
  driver::RequestHandle handle;
  bind::PyRef expected;

  int traverse(visitproc visit, void* arg) const { return expected.visit(visit, arg); }
  void clear_refs() { expected = bind::PyRef(); }
};

/// What an rmi.RmiHandleQueue holds: handle copies and, from the first push on, their class.
struct PyRmiHandleQueue {
  driver::HandleQueue queue;
  bind::PyRef queue_class;

  int traverse(visitproc visit, void* arg) const { return queue_class.visit(visit, arg); }
  void clear_refs() { queue_class = bind::PyRef(); }
};

}  // namespace kestrow::rmi::py

namespace kestrow::bind {

template <>
struct ClassOf<rmi::driver::RmiDriverConfig> {
  static const ClassSpec& spec();
};
template <>
struct ClassOf<rmi::driver::RmiDriver> {
  static const ClassSpec& spec();
};
template <>
struct ClassOf<rmi::py::PyRmiHandle> {
  static const ClassSpec& spec();
};
template <>
struct ClassOf<rmi::py::PyRmiHandleQueue> {
  static const ClassSpec& spec();
};

}  // namespace kestrow::bind
