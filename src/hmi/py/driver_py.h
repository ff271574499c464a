#pragma once
// Python class driver::HmiDriver and the eighteen port constants (hmi.DataPort and hmi._DataPortVariants
// are the described port record and kind table of hmi/proto/ports.h).

#include "bind/class.h"
#include "bind/enum.h"
#include "records/py/record_py.h"
#include "hmi/driver/driver.h"
#include "hmi/proto/ports.h"

namespace kestrow::hmi::py {

/// Adds the constant `kind` (an hmi.DataPort named after the kind) to `module`; 0 or -1.
int add_const_data_port_generic_to_module(PyObject* module, proto::ports::DataPortVariants kind, bool readable,
                                          bool writable);

/// The driver behind a Python hmi.driver::HmiDriver (for methods defined elsewhere, such as the ASG
/// registrations); nullptr with TypeError set when `obj` is not one.
driver::HmiDriver* driver_from(PyObject* obj, const char* argument_name);

/// Between slices of a blocking driver call made without the interpreter lock: takes it and runs
/// the signal handlers; true when one raised (KeyboardInterrupt), the exception then set.
bool signalled();

}  // namespace kestrow::hmi::py

namespace kestrow::bind {

template <>
struct ClassOf<hmi::driver::HmiDriver> {
  static const ClassSpec& spec();
};
}  // namespace kestrow::bind
