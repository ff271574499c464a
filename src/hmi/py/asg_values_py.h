#pragma once
// Python classes of the ASG values: the records (hmi.PositionData and its parts, hmi.AlarmData,
// hmi.TimeData, hmi.ProgramStatus) made from their wire descriptions, the enumerations they carry,
// the registration enumerations, and the tagged value hmi.AsgValue with its nine variant classes.
//
// Including this header is what makes bind::to_py / bind::from_py work for these types.

#include <array>
#include <cstddef>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "bind/enum.h"
#include "bind/variant.h"
#include "hmi/asg_handle.h"
#include "hmi/proto/asg.h"

namespace kestrow::hmi::py {

template <std::size_t N, class Table>
constexpr std::array<bind::EnumMember, N> enum_members(const Table& table, bool by_index) {
  std::array<bind::EnumMember, N> out{};
  for (std::size_t i = 0; i < N; ++i) {
    if constexpr (requires { table[i].value; }) {
      out[i] = {table[i].name, by_index ? static_cast<long long>(i) : table[i].value};
    } else {
      out[i] = {table[i].name, static_cast<long long>(i)};
    }
  }
  return out;
}

/// The Python object of one ASG value: int, float, bool, str, or a new record object.
PyObject* asg_value_to_py_value(const proto::asg::AsgValue& value);

}  // namespace kestrow::hmi::py

namespace kestrow::bind {

/// The enumerations inside the records: members as the wire tables list them, str() the name.
template <class E>
  requires hmi::proto::asg::WireEnumeration<E>
struct EnumOf<E> {
  using Table = hmi::proto::asg::WireEnum<E>;
  static constexpr const char* kName = Table::kName;
  static constexpr const char* kDoc = nullptr;
  static constexpr auto kMembers = hmi::py::enum_members<Table::kMembers.size()>(Table::kMembers, false);
  static constexpr bool kStr = true;
};

/// The registration enumerations: values from 0 in declaration order.
template <class E>
  requires requires { hmi::asg_handle::Selector<E>::kMembers; }
struct EnumOf<E> {
  using Table = hmi::asg_handle::Selector<E>;
  static constexpr const char* kName = Table::kName;
  static constexpr const char* kDoc = Table::kDoc;
  static constexpr auto kMembers = hmi::py::enum_members<Table::kMembers.size()>(Table::kMembers, true);
  static constexpr bool kStr = true;
};

/// A fixed number of items: a list in Python; a sequence of exactly that many on the way in.
template <class T, std::size_t N>
struct Convert<std::array<T, N>> {
  static bool from(PyObject* obj, std::array<T, N>& out) {
    std::vector<T> items;
    if (!Convert<std::vector<T>>::from(obj, items)) return false;
    if (items.size() != N) {
      raise(PyExc_ValueError, "expected a sequence of length " + std::to_string(N) + " (got " +
                                  std::to_string(items.size()) + ")");
      return false;
    }
    std::copy(items.begin(), items.end(), out.begin());
    return true;
  }
  static PyObject* to(const std::array<T, N>& value) {
    return Convert<std::vector<T>>::to(std::vector<T>(value.begin(), value.end()));
  }
};

/// The record classes, made from the wire descriptions (hmi/proto/asg_records.h): one attribute
/// per field, writable unless the record is read-only, __str__ its text form, no constructor.
template <class R>
  requires hmi::proto::asg::WireRecord<R>
struct ClassOf<R> {
  static const ClassSpec& spec();
};

template <>
struct VariantOf<hmi::proto::asg::AsgValue> {
  static constexpr const char* kName = "AsgValue";
  static constexpr std::array<const char*, 9> kAlternatives{"Integer", "Short",    "Byte",  "Real",   "Bool",
                                                            "String",  "Position", "Alarm", "Program"};
};

}  // namespace kestrow::bind
