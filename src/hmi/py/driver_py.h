#pragma once
// Python classes HmiDriver, _DataPortVariants and DataPort, and the eighteen port constants.

#include "bind/class.h"
#include "bind/enum.h"
#include "hmi/driver/driver.h"
#include "hmi/proto/ports.h"

namespace kestrow::hmi::py {

/// Adds the constant `kind` (an hmi.DataPort named after the kind) to `module`; 0 or -1.
int add_const_data_port_generic_to_module(PyObject* module, proto::ports::DataPortVariants kind, bool readable,
                                          bool writable);

/// The driver behind a Python hmi.HmiDriver (for methods defined elsewhere, such as the ASG
/// registrations); nullptr with TypeError set when `obj` is not one.
HmiDriver* driver_from(PyObject* obj, const char* argument_name);

/// Between slices of a blocking driver call made without the interpreter lock: takes it and runs
/// the signal handlers; true when one raised (KeyboardInterrupt), the exception then set.
bool signalled();

}  // namespace kestrow::hmi::py

namespace kestrow::bind {

template <>
struct ClassOf<hmi::HmiDriver> {
  static const ClassSpec& spec();
};
template <>
struct ClassOf<hmi::proto::ports::DataPortGeneric> {
  static const ClassSpec& spec();
};
template <>
struct EnumOf<hmi::proto::ports::DataPortVariants> {
  static constexpr const char* kName = "_DataPortVariants";
  static constexpr const char* kDoc = nullptr;
  static constexpr std::array<EnumMember, hmi::proto::ports::kPortKinds> kMembers = [] {
    std::array<EnumMember, hmi::proto::ports::kPortKinds> members{};
    for (size_t i = 0; i < members.size(); ++i) {
      members[i] = EnumMember{hmi::proto::ports::kPorts[i].name.data(), static_cast<long long>(i)};
    }
    return members;
  }();
};

}  // namespace kestrow::bind
