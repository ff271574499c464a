/*
 * Implements hmi.AsgInterface, the Python handle on a registered ASG variable, and the per-type
 * caster table its reads choose from. read sends a read of the entry's register block through the
 * driver and returns a handle carrying the caster for the entry's type and the interface's count,
 * plus the element offset and width. write converts the Python value by the entry's element type,
 * encodes it, refuses it if wider than the element window, and sends it as 16-bit words to the
 * entry's first register. Both run inside with_driver, which holds shared borrows of the interface
 * and the driver.
 */
#include "hmi/py/asg_py.h"

#include <string>
#include <utility>
#include <vector>

#include "bind/args.h"
#include "hmi/py/asg_values_py.h"
#include "hmi/py/driver_py.h"
#include "hmi/py/errors_py.h"

namespace kestrow::hmi::py {
namespace {

using bind::Borrow;
using bind::borrow_of;
using bind::PyRef;
using bind::value_of;
using driver::Message;
using proto::asg::AsgType;
using proto::asg::Elem;

// ---- reading: one routine per element type, one entry point per (type, count) ---------------

/// Decodes every element before any Python object is made.
template <AsgType T>
PyObject* cast(const Message& reply, uint16_t start_offset, uint16_t elem_words, std::size_t count) {
  auto decoded = proto::asg::decode_elements<Elem<T>>(reply.data(), start_offset, elem_words, count);
  // If any element fails to decode, the whole read fails with a malformed-response error and no
  // partial result is returned.
  if (!decoded) return hmi::py::raise_hmi_error(HmiError::malformed_response());
  using Value = typename Elem<T>::Value;
  auto& values = decoded.value();
  // Count 1 yields the bare value rather than a one-element list, whether it came from a scalar or
  // an array registration.
  if (count == 1) return bind::to_py(static_cast<const Value&>(values.front()));
  PyRef list = PyRef::steal(PyList_New(0));
  if (!list) return nullptr;
  for (auto&& v : values) {
    const Value& value = v;  // a bool list hands out proxies
    PyRef item = PyRef::steal(bind::to_py(value));
    // On a failed conversion or append, returning nullptr leaves the Python error set, and the
    // PyRef frees the partial list.
    if (!item || PyList_Append(list.get(), item.get()) < 0) return nullptr;
  }
  return list.release();
}

// N is fixed per instantiation, so every caster fits PyCaster, which takes no count parameter.
template <AsgType T, std::size_t N>
PyObject* asg_caster(const Message& reply, uint16_t start_offset, uint16_t elem_words) {
  return cast<T>(reply, start_offset, elem_words, N);
}

template <AsgType T>
constexpr CasterRow row() {
  return CasterRow{
      []<std::size_t... I>(std::index_sequence<I...>) {
        return std::array<PyCaster, 64>{&asg_caster<T, I + 1>...};
      }(std::make_index_sequence<64>{}),
      []<std::size_t... I>(std::index_sequence<I...>) {
        return std::array<PyCaster, 36>{&asg_caster<T, I + 65>...};
      }(std::make_index_sequence<36>{}),
  };
}

// ---- hmi.AsgInterface ---------------------------------------------------------------------------------

PyObject* read_variable(const PyAsgVarInterface& iface, driver::HmiDriver& driver);

/// Runs `body(interface, driver)` with the interface and the driver argument both borrowed shared.
template <class F>
PyObject* with_driver(PyObject* self, PyObject* driver_obj, F&& body) {
  driver::HmiDriver* driver = hmi::py::driver_from(driver_obj, "driver");
  if (driver == nullptr) return nullptr;
  // Each borrow lasts until return, so body runs under both; a failed borrow returns nullptr
  // before any request is sent.
  Borrow self_borrow(borrow_of<PyAsgVarInterface>(self), false);
  if (!self_borrow.ok()) return nullptr;
  Borrow driver_borrow(borrow_of<driver::HmiDriver>(driver_obj), false);
  if (!driver_borrow.ok()) return nullptr;
  return body(value_of<PyAsgVarInterface>(self), *driver);
}

constexpr bind::Signature<1> kRead{"read", {{{"driver"}}}};
PyObject* asg_read(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  bind::Args<1> a;
  if (!a.parse_fast(kRead, args, nargs, kwnames)) return nullptr;
  return with_driver(self, a[0],
                     [](const PyAsgVarInterface& iface, driver::HmiDriver& driver) { return read_variable(iface, driver); });
}

PyObject* read_variable(const PyAsgVarInterface& iface, driver::HmiDriver& driver) {
  const proto::asg::AsgEntry& entry = *iface.entry;
  // The whole block of size_words is read, even for a ranged variable; start_offset and elem_words
  // go to the caster instead.
  auto read = driver.read_array(entry.first_register, entry.size_words);
  if (!read) return hmi::py::raise_request_error(read.error());
  // The request is on its way already; its reply is dropped with the handle.
  const PyCaster caster = caster_for(entry.asg_type, iface.count);
  // count_from accepts any size, so a register_asg_array count of 0 or 101 arrives here.
  if (caster == nullptr) return bind::raise(PyExc_ValueError, "Unsupported array size for Asg array caster");
  return PyHmiHandleGeneric::into_pyobject(
      PyHmiHandleGeneric{std::move(read.value().handle), caster, entry.start_offset, entry.elem_words});
}

/// The value to write, converted by the variable's element type.
bool value_from(PyObject* obj, uint8_t asg_type, proto::asg::AsgValue& out) {
  // Emplacing at index T compiles only when the variant's alternative T holds Elem<T>::Value, so
  // AsgValue's order must follow the AsgType tags.
  return proto::asg::with_type(asg_type, [&]<AsgType T>() {
    typename Elem<T>::Value v{};
    if (!bind::extract(obj, "value", v)) return false;
    out.emplace<static_cast<std::size_t>(T)>(std::move(v));
    return true;
  });
}

PyObject* write_variable(const PyAsgVarInterface& iface, driver::HmiDriver& driver, PyObject* obj) {
  const proto::asg::AsgEntry& entry = *iface.entry;
  // Checked before conversion, so a read-only variable refuses every value, valid or not.
  if (!iface.writable) return bind::raise(PyExc_PermissionError, "This ASG variable is read-only");
  proto::asg::AsgValue value;
  if (!value_from(obj, entry.asg_type, value)) return nullptr;
  auto bytes = proto::asg::encode_to_bytes(entry.asg_type, value);
  if (!bytes) return hmi::py::raise_hmi_error(HmiError::other("Incompatible ASG value"));
  // A value wider than the registered window would run into the next variable's registers.
  const std::size_t window = 2 * std::size_t{entry.elem_words};
  if (bytes.value().size() > window) {
    return bind::raise(PyExc_ValueError, "ASG value of " + std::to_string(bytes.value().size()) +
                                             " bytes does not fit the registered window of " +
                                             std::to_string(window) + " bytes");
  }
  std::vector<int16_t> words(bytes.value().size() / 2);
  for (std::size_t i = 0; i < words.size(); ++i) {
    // Word i is built by get_u16 from bytes 2i and 2i+1 and then cast to the signed type the
    // driver call takes; 4 bytes give 2 words.
    words[i] = static_cast<int16_t>(proto::asg::get_u16(bytes.value().data() + 2 * i));
  }
  auto written =
      driver.write_array_unsafe(proto::ports::DataPortVariants::Register, entry.first_register, std::move(words));
  if (!written) return hmi::py::raise_request_error(written.error());
  return PyHmiHandleGeneric::into_pyobject(PyHmiHandleGeneric{std::move(written.value().handle),
                                                              &caster_null, entry.start_offset,
                                                              entry.elem_words});
}

constexpr bind::Signature<2> kWrite{"write", {{{"driver"}, {"value"}}}};
PyObject* asg_write(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  bind::Args<2> a;
  if (!a.parse_fast(kWrite, args, nargs, kwnames)) return nullptr;
  return with_driver(self, a[0], [&](const PyAsgVarInterface& iface, driver::HmiDriver& driver) {
    return write_variable(iface, driver, a[1]);
  });
}

const bind::MethodSpec kMethods[] = {
    bind::method<asg_write, kWrite>(),
    bind::method<asg_read, kRead>(),
};

const bind::ClassSpec kSpec = bind::with_layout<PyAsgVarInterface>({.name = "AsgInterface", .methods = kMethods});

}  // namespace

// caster_for indexes rows by the raw tag, so this order must match the AsgType tag values.
const std::array<CasterRow, proto::asg::kAsgTypeCount> asg_caster_table{
    row<AsgType::Integer>(), row<AsgType::Short>(),    row<AsgType::Byte>(),
    row<AsgType::Real>(),    row<AsgType::Bool>(),     row<AsgType::String>(),
    row<AsgType::Position>(), row<AsgType::Alarm>(),   row<AsgType::Program>(),
};

PyCaster caster_for(uint8_t asg_type, std::size_t count) {
  // Tags past the last count as the last, as the decoders do.
  const CasterRow& r = asg_caster_table[std::min<std::size_t>(asg_type, proto::asg::kAsgTypeCount - 1)];
  // Count 3 gives short_counts[2] and count 70 gives long_counts[5]; 0 and counts above 100 give
  // nullptr.
  if (count >= 1 && count <= 64) return r.short_counts[count - 1];
  if (count >= 65 && count <= 100) return r.long_counts[count - 65];
  return nullptr;
}

PyObject* PyAsgVarInterface::into_pyobject(PyAsgVarInterface value) { return bind::wrap(std::move(value)); }

}  // namespace kestrow::hmi::py

namespace kestrow::bind {

const ClassSpec& ClassOf<hmi::py::PyAsgVarInterface>::spec() {
  return hmi::py::kSpec;
}

}  // namespace kestrow::bind
