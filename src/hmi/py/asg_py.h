#pragma once
// Python side of registered ASG variables: hmi.AsgInterface (read and write), the table of value
// casters its reads choose from, and the four registration methods of hmi.driver::HmiDriver.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "bind/args.h"
#include "bind/class.h"
#include "hmi/proto/asg.h"
#include "hmi/py/handle_py.h"

namespace kestrow::hmi::py {

/// What an hmi.AsgInterface holds: the shared registration, the element count a read yields, and
/// whether write is allowed.
struct PyAsgVarInterface {
  std::shared_ptr<const proto::asg::AsgEntry> entry;
  std::size_t count = 1;
  bool writable = false;

  /// A new hmi.AsgInterface holding `value`, or nullptr with the Python error set.
  static PyObject* into_pyobject(PyAsgVarInterface value);
};

/// The casters of one element type: counts 1 to 64 (index count − 1; count 1 gives the value
/// itself, the others a list) and 65 to 100 (index count − 65).
struct CasterRow {
  std::array<PyCaster, 64> short_counts;
  std::array<PyCaster, 36> long_counts;
};

/// One row per element type tag, 0 to 8.
extern const std::array<CasterRow, proto::asg::kAsgTypeCount> asg_caster_table;

/// The caster for `count` elements of type `asg_type`; nullptr for a count outside 1 to 100.
PyCaster caster_for(uint8_t asg_type, std::size_t count);

// The registration methods of hmi.driver::HmiDriver (`self` is the driver). Each reads a selector and the
// keywords its kind takes; no parameter list states those rules, so the signatures show the open form.
inline constexpr bind::Signature<0> kRegisterAsg{.name = "register_asg", .shown_params = "*args, **kwargs"};
inline constexpr bind::Signature<0> kRegisterAsgArray{.name = "register_asg_array", .shown_params = "*args, **kwargs"};
inline constexpr bind::Signature<0> kRegisterSysvarAsg{.name = "register_sysvar_asg",
                                                       .shown_params = "*args, **kwargs"};
inline constexpr bind::Signature<0> kRegisterSysvarAsgArray{.name = "register_sysvar_asg_array",
                                                            .shown_params = "*args, **kwargs"};
PyObject* register_asg(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* register_asg_array(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* register_sysvar_asg(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* register_sysvar_asg_array(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

}  // namespace kestrow::hmi::py

namespace kestrow::bind {

template <>
struct ClassOf<hmi::py::PyAsgVarInterface> {
  static const ClassSpec& spec();
};

}  // namespace kestrow::bind
