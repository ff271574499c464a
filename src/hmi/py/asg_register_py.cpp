// The four ASG registration methods of hmi.driver::HmiDriver: the selector picks one of thirteen kinds of
// variable, the kind reads its keywords and names the variable, and one routine allocates the
// register block, assigns it with "SETASG" and hands out the hmi.AsgInterface.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <string>
#include <utility>

#include "base/log.h"
#include "bind/errors.h"
#include "hmi/py/asg_py.h"
#include "hmi/py/asg_values_py.h"
#include "hmi/py/driver_py.h"
#include "hmi/py/errors_py.h"

namespace kestrow::hmi::py {
namespace {

using base::log::cat;
using bind::PyRef;
using proto::asg::AsgEntry;
using proto::asg::AsgType;
using proto::asg::AlarmSource;
using proto::asg::BoolIoSignal;
using proto::asg::IntIoSignal;
using proto::asg::ProgramStatusKind;
using proto::asg::kAlarmSourcePieces;
using proto::asg::kBoolIoPieces;
using proto::asg::kIntIoPieces;
using proto::asg::kProgramKindPieces;

enum class Kind : uint8_t {
  NumericRegister,
  StringRegister,
  PositionRegister,
  CurrentPosition,
  Alarm,
  ProgramStatus,
  IntIo,
  BoolIo,
  IntSysvar,
  RealSysvar,
  BoolSysvar,
  StringSysvar,
  PositionSysvar,
};

/// What a kind of variable is registered as.
struct KindRow {
  AsgType type;
  float multiplier;
  bool writable;
  bool takes_range;  ///< the I/O signals have none: always the whole 2-word value
};

constexpr KindRow kKinds[] = {
    {AsgType::Real, 0.0f, true, true},       // numeric register
    {AsgType::String, 1.0f, true, true},     // string register
    {AsgType::Position, 0.0f, true, true},   // position register
    {AsgType::Position, 0.0f, false, true},  // current position
    {AsgType::Alarm, 1.0f, false, true},     // alarm
    {AsgType::Program, 1.0f, false, true},   // program status
    {AsgType::Short, 1.0f, true, false},     // integer I/O signal
    {AsgType::Bool, 1.0f, true, false},      // bool I/O signal
    {AsgType::Integer, 0.0f, true, true},    // integer system variable
    {AsgType::Real, 0.0f, true, true},       // real system variable
    {AsgType::Bool, 1.0f, true, true},       // bool system variable
    {AsgType::String, 1.0f, true, true},     // string system variable
    {AsgType::Position, 0.0f, true, true},   // position system variable
};

using Range = std::pair<uint16_t, uint16_t>;  // (start_offset, elem_words)

/// How long a registration waits for its acknowledgement when not told.
constexpr double kDefaultTimeoutSecs = 0.016;
constexpr double kLongestTimeoutSecs = 1e9;

// ---- keywords --------------------------------------------------------------------------------------

/// The keyword's value (borrowed), nullptr when absent; false with the error set when the lookup
/// itself failed.
bool lookup(PyObject* kwargs, const char* name, PyObject*& out) {
  PyRef key = PyRef::steal(PyUnicode_FromString(name));
  if (!key) return false;
  out = PyDict_GetItemWithError(kwargs, key.get());
  return out != nullptr || !PyErr_Occurred();
}

template <class T>
bool require_kwarg(PyObject* kwargs, const char* name, T& out) {
  PyObject* value = nullptr;
  if (!lookup(kwargs, name, value)) return false;
  if (value == nullptr) {
    bind::raise(PyExc_KeyError, std::string("Missing required keyword argument '") + name + "'");
    return false;
  }
  return bind::from_py(value, out);
}

/// A required integer keyword of native type T, widened.
template <class T>
bool require_number(PyObject* kwargs, const char* name, long long& out) {
  T v{};
  if (!require_kwarg(kwargs, name, v)) return false;
  out = v;
  return true;
}

/// An optional keyword: absent or None leaves `out` empty.
template <class T>
bool optional_kwarg(PyObject* kwargs, const char* name, std::optional<T>& out) {
  PyObject* value = nullptr;
  if (!lookup(kwargs, name, value)) return false;
  if (value == nullptr || value == Py_None) return true;
  T converted{};
  if (!bind::from_py(value, converted)) return false;
  out = converted;
  return true;
}

bool range_kwarg(PyObject* kwargs, std::optional<Range>& out) {
  PyObject* value = nullptr;
  if (!lookup(kwargs, "range", value)) return false;
  if (value == nullptr || value == Py_None) return true;
  if (!PyTuple_Check(value)) return bind::fail_not_instance(value, "tuple");
  const Py_ssize_t n = PyTuple_GET_SIZE(value);
  if (n != 2) {
    bind::raise(PyExc_ValueError, cat("expected tuple of length 2, but got tuple of length ", n));
    return false;
  }
  Range r;
  if (!bind::from_py(PyTuple_GET_ITEM(value, 0), r.first) || !bind::from_py(PyTuple_GET_ITEM(value, 1), r.second)) {
    return false;
  }
  out = r;
  return true;
}

/// `timeout_secs` as a duration: 16 ms when not given; a negative or NaN time is refused as
/// connect refuses it, a very long one is cut to about 31 years.
bool timeout_kwarg(PyObject* kwargs, std::chrono::nanoseconds& out) {
  std::optional<double> secs;
  if (!optional_kwarg(kwargs, "timeout_secs", secs)) return false;
  const double s = secs.value_or(kDefaultTimeoutSecs);
  if (!(s >= 0.0)) {
    hmi::py::raise_hmi_error(HmiError::other("timeout_secs must be positive"));
    return false;
  }
  out = std::chrono::nanoseconds(static_cast<int64_t>(std::llround(std::min(s, kLongestTimeoutSecs) * 1e9)));
  return true;
}

// ---- building and assigning one variable -----------------------------------------------------------

/// A variable name goes into a command string, so it must not change that string's shape.
bool name_is_valid(const std::string& name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return c > 0x20 && c < 0x7F; });
}

/// The kind's variable under `base_name`, `count` elements: an existing registration of the same
/// name, or a new register block assigned with SETASG.
PyObject* make_asg_interface(driver::HmiDriver& driver, Kind kind, std::string base_name, std::optional<Range> range,
                             std::size_t count, std::chrono::nanoseconds timeout) {
  const KindRow& k = kKinds[static_cast<std::size_t>(kind)];
  uint16_t start_offset = 0;
  uint16_t elem_words = proto::asg::whole_words(static_cast<uint8_t>(k.type));
  std::string name = std::move(base_name);
  if (range && k.takes_range) {
    std::tie(start_offset, elem_words) = *range;
    name += cat("@", start_offset, ".", elem_words);
  }
  if (!name_is_valid(name)) {
    PyRef text = PyRef::steal(PyUnicode_DecodeUTF8(name.data(), static_cast<Py_ssize_t>(name.size()), "replace"));
    if (!text) return nullptr;
    return PyErr_Format(PyExc_ValueError, "Invalid variable name: %R", text.get());
  }
  auto& registry = driver.asg_registry();
  if (auto found = registry.find(name); found != registry.end()) {
    return PyAsgVarInterface::into_pyobject(PyAsgVarInterface{found->second, count, k.writable});
  }
  // The current position is one record whatever the count.
  const std::size_t size_words = kind == Kind::CurrentPosition ? elem_words : std::size_t{elem_words} * count;
  std::size_t first = 1;
  for (const auto& [other_name, entry] : registry) {
    first = std::max(first, std::size_t{entry->first_register} + entry->size_words);
  }
  // Blocks never wrap past the last register onto those of other variables.
  if (size_words > 0xFFFF || first > 0xFFFF || first + size_words > 0x10000) {
    return bind::raise(PyExc_ValueError, bind::kIntRange);
  }
  auto entry = std::make_shared<const AsgEntry>(AsgEntry{name, start_offset, elem_words, k.multiplier,
                                                         static_cast<uint16_t>(first),
                                                         static_cast<uint16_t>(size_words),
                                                         static_cast<uint8_t>(k.type)});
  auto assigned = [&] {
    bind::GilRelease released;
    return driver.send_asg_cmd(entry->first_register, entry->size_words, entry->name, entry->multiplier, timeout,
                               &hmi::py::signalled);
  }();
  if (PyErr_Occurred()) return nullptr;  // a signal handler raised while waiting
  if (!assigned) return hmi::py::raise_hmi_error(assigned.error());
  registry.emplace(entry->name, entry);
  return PyAsgVarInterface::into_pyobject(PyAsgVarInterface{std::move(entry), count, k.writable});
}

// ---- the kinds' keywords and names ------------------------------------------------------------------

std::string group_prefix(const std::optional<uint8_t>& group) { return group ? cat("G", *group, ":") : std::string(); }

/// Reads the keywords of a register_asg/register_asg_array kind (in the kind's order) and
/// registers it. `signal` is the I/O signal member's value for those kinds.
PyObject* register_kind(driver::HmiDriver& driver, Kind kind, uint8_t signal, PyObject* kwargs, std::size_t count,
                        std::chrono::nanoseconds timeout) {
  std::optional<Range> range;
  std::optional<uint8_t> group;
  std::string name;
  switch (kind) {
    case Kind::NumericRegister:
    case Kind::StringRegister: {
      uint16_t index = 0;
      if (!require_kwarg(kwargs, "index", index) || !range_kwarg(kwargs, range)) return nullptr;
      name = cat(kind == Kind::NumericRegister ? "R[" : "SR[", index, "]");
      break;
    }
    case Kind::PositionRegister:
    case Kind::CurrentPosition: {
      // A position register goes by its index, the current position by its (signed) frame.
      const bool reg = kind == Kind::PositionRegister;
      long long number = 0;
      const bool numbered =
          reg ? require_number<uint16_t>(kwargs, "index", number) : require_number<int8_t>(kwargs, "frame", number);
      if (!numbered || !optional_kwarg(kwargs, "group", group) || !range_kwarg(kwargs, range)) {
        return nullptr;
      }
      name = cat(reg ? "PR[" : "POS[", group_prefix(group), number, "]");
      break;
    }
    case Kind::Alarm: {
      AlarmSource source{};
      uint16_t line = 0;
      if (!require_kwarg(kwargs, "source", source) || !require_kwarg(kwargs, "line", line) ||
          !range_kwarg(kwargs, range)) {
        return nullptr;
      }
      name = cat("ALM[", kAlarmSourcePieces[static_cast<std::size_t>(source)], line, "]");
      break;
    }
    case Kind::ProgramStatus: {
      uint16_t task = 0;
      ProgramStatusKind program_kind{};
      if (!require_kwarg(kwargs, "task", task) || !require_kwarg(kwargs, "kind", program_kind) ||
          !range_kwarg(kwargs, range)) {
        return nullptr;
      }
      name = cat("PRG[", kProgramKindPieces[static_cast<std::size_t>(program_kind)], task, "]");
      break;
    }
    case Kind::IntIo:
    case Kind::BoolIo: {
      uint16_t index = 0;
      bool simulation = false;
      if (!require_kwarg(kwargs, "index", index) || !require_kwarg(kwargs, "simulation", simulation)) return nullptr;
      name = cat(kind == Kind::IntIo ? kIntIoPieces[signal] : kBoolIoPieces[signal], "[", simulation ? "S" : "",
                 index, "]");
      break;
    }
    default:
      return bind::raise(PyExc_SystemError, "not a register_asg kind");
  }
  return make_asg_interface(driver, kind, std::move(name), range, count, timeout);
}

template <class E>
bool is_member_of(PyObject* obj) {
  return Py_TYPE(obj) == bind::type(bind::EnumType<E>::spec());
}

PyObject* as_type(PyTypeObject* tp) { return reinterpret_cast<PyObject*>(tp); }

/// An array form's count: the interpreter's unsigned conversion to a machine word.
bool count_from(PyObject* obj, std::size_t& out) {
  PyRef index = PyRef::steal(PyNumber_Index(obj));
  if (!index) return false;
  out = PyLong_AsSize_t(index.get());
  return !(out == static_cast<std::size_t>(-1) && PyErr_Occurred());
}

/// The keyword dict of a fast call (a new dict, empty when there are no keywords).
PyObject* kwargs_dict(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* dict = PyDict_New();
  if (dict == nullptr || kwnames == nullptr) return dict;
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(kwnames); ++i) {
    if (PyDict_SetItem(dict, PyTuple_GET_ITEM(kwnames, i), args[nargs + i]) < 0) {
      Py_DECREF(dict);
      return nullptr;
    }
  }
  return dict;
}

/// register_asg (`array`: false, count 1) and register_asg_array (`array`: true).
PyObject* register_any_asg(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, bool array) {
  bind::Borrow borrow(bind::borrow_of<driver::HmiDriver>(self), true);
  if (!borrow.ok()) return nullptr;
  driver::HmiDriver& driver = bind::value_of<driver::HmiDriver>(self);
  PyObject* position = as_type(bind::type_of<proto::asg::PositionData>());
  if (position == nullptr) return nullptr;
  std::size_t count = 1;
  if (array) {
    if (nargs != 2) {
      return bind::raise(PyExc_TypeError, "register_asg_array() expects exactly two positional arguments");
    }
    if (!count_from(args[1], count)) return nullptr;
  } else {
    if (nargs == 0) {
      return bind::raise(PyExc_TypeError, "register_asg(PositionData) expects atleast one positional type argument");
    }
    if (nargs > 2) return bind::raise(PyExc_TypeError, "register_asg() expects at most two positional arguments");
    if (nargs == 2 && args[0] != position) {
      return bind::raise(PyExc_TypeError, "Two positional arguments are only supported for PositionData type");
    }
  }
  PyRef kwargs = PyRef::steal(kwargs_dict(args, nargs, kwnames));
  if (!kwargs) return nullptr;
  std::chrono::nanoseconds timeout{};
  if (!timeout_kwarg(kwargs.get(), timeout)) return nullptr;

  PyObject* selector = args[0];
  Kind kind;
  uint8_t signal = 0;
  if (selector == position) {
    kind = Kind::PositionRegister;
    if (!array) {
      if (nargs < 2 || !PyBool_Check(args[1])) {
        return bind::raise(PyExc_TypeError,
                           "Second positional argument must be a boolean indicating whether to use current position");
      }
      if (args[1] == Py_True) kind = Kind::CurrentPosition;
    }
  } else if (is_member_of<BoolIoSignal>(selector)) {
    kind = Kind::BoolIo;
    signal = static_cast<uint8_t>(bind::value_of<BoolIoSignal>(selector));
  } else if (is_member_of<IntIoSignal>(selector)) {
    kind = Kind::IntIo;
    signal = static_cast<uint8_t>(bind::value_of<IntIoSignal>(selector));
  } else if (selector == as_type(bind::type_of<proto::asg::AlarmData>())) {
    kind = Kind::Alarm;
  } else if (selector == as_type(bind::type_of<proto::asg::ProgramStatus>())) {
    kind = Kind::ProgramStatus;
  } else if (selector == as_type(&PyUnicode_Type)) {
    kind = Kind::StringRegister;
  } else if (selector == as_type(&PyFloat_Type)) {
    kind = Kind::NumericRegister;
  } else {
    return bind::raise(PyExc_TypeError, "Unsupported ASG type for register_asg");
  }
  return register_kind(driver, kind, signal, kwargs.get(), count, timeout);
}

/// register_sysvar_asg and register_sysvar_asg_array.
PyObject* register_any_sysvar(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                              bool array) {
  bind::Borrow borrow(bind::borrow_of<driver::HmiDriver>(self), true);
  if (!borrow.ok()) return nullptr;
  driver::HmiDriver& driver = bind::value_of<driver::HmiDriver>(self);
  std::size_t count = 1;
  if (array) {
    if (nargs != 2) {
      return bind::raise(PyExc_TypeError, "register_sysvar_asg_array() expects exactly two positional arguments");
    }
    if (!count_from(args[1], count)) return nullptr;
  } else if (nargs != 1) {
    return bind::raise(PyExc_TypeError, "register_sysvar_asg() expects exactly one positional type argument");
  }
  PyRef kwargs = PyRef::steal(kwargs_dict(args, nargs, kwnames));
  if (!kwargs) return nullptr;
  std::string name;
  std::optional<Range> range;
  std::chrono::nanoseconds timeout{};
  if (!require_kwarg(kwargs.get(), "name", name) || !range_kwarg(kwargs.get(), range) ||
      !timeout_kwarg(kwargs.get(), timeout)) {
    return nullptr;
  }
  PyObject* selector = args[0];
  Kind kind;
  if (selector == as_type(&PyBool_Type)) {
    kind = Kind::BoolSysvar;
  } else if (selector == as_type(&PyLong_Type)) {
    kind = Kind::IntSysvar;
  } else if (selector == as_type(&PyFloat_Type)) {
    kind = Kind::RealSysvar;
  } else if (selector == as_type(&PyUnicode_Type)) {
    kind = Kind::StringSysvar;
  } else if (selector == as_type(bind::type_of<proto::asg::PositionData>())) {
    kind = Kind::PositionSysvar;
  } else {
    return bind::raise(PyExc_TypeError, array ? "Unsupported system variable type for register_sysvar_asg_array"
                                              : "Unsupported system variable type for register_sysvar_asg");
  }
  return make_asg_interface(driver, kind, std::move(name), range, count, timeout);
}

}  // namespace

PyObject* register_asg(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return register_any_asg(self, args, PyVectorcall_NARGS(nargs), kwnames, false);
}
PyObject* register_asg_array(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return register_any_asg(self, args, PyVectorcall_NARGS(nargs), kwnames, true);
}
PyObject* register_sysvar_asg(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return register_any_sysvar(self, args, PyVectorcall_NARGS(nargs), kwnames, false);
}
PyObject* register_sysvar_asg_array(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return register_any_sysvar(self, args, PyVectorcall_NARGS(nargs), kwnames, true);
}

}  // namespace kestrow::hmi::py
