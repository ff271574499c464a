#pragma once
// Simple enumerations: one shared object per member, reached as class attributes; `int()` gives
// the value and `repr()` "Class.Member". They define no comparison or hash of their own, so
// members compare by identity, which is member equality since each member has one object.
#include <array>
#include <concepts>
#include <span>
#include <string>
#include <utility>

#include "bind/convert.h"

namespace kestrow::bind {

struct EnumMember {
  const char* name;
  long long value;
};

/// Specialise per native enum E:
///   static constexpr const char* kName = "JointType";
///   static constexpr const char* kDoc = "...";           // or nullptr
///   static constexpr std::array<EnumMember, 2> kMembers{{{"Linear", 0}, {"Rotary", 1}}};
///   static constexpr bool kStr = true;                    // optional: str() is the member name
///   static std::span<const MethodSpec> methods();         // optional
template <class E>
struct EnumOf;

template <class E>
concept EnumClass = requires { EnumOf<E>::kMembers; };

template <EnumClass E>
class EnumType {
 public:
  static constexpr size_t kCount = EnumOf<E>::kMembers.size();

  static const ClassSpec& spec() { return spec_; }

  /// Member object (new reference) of `value`, or nullptr with ValueError for a value that no
  /// member has (only a corrupt native value can get there).
  static PyObject* member(E value) {
    if (type(spec_) == nullptr) return nullptr;
    for (size_t i = 0; i < kCount; ++i) {
      if (EnumOf<E>::kMembers[i].value == static_cast<long long>(value)) return Py_NewRef(objects_[i]);
    }
    return raise(PyExc_ValueError, std::string("invalid ") + EnumOf<E>::kName + " value");
  }

  static const char* name_of(E value) {
    for (const EnumMember& m : EnumOf<E>::kMembers) {
      if (m.value == static_cast<long long>(value)) return m.name;
    }
    return "?";
  }

 private:
  static PyObject* repr(PyObject* self) {
    return PyUnicode_FromFormat("%s.%s", EnumOf<E>::kName, name_of(value_of<E>(self)));
  }
  static PyObject* str(PyObject* self) { return PyUnicode_FromString(name_of(value_of<E>(self))); }
  static PyObject* as_int(PyObject* self) { return PyLong_FromLongLong(static_cast<long long>(value_of<E>(self))); }

  template <size_t I>
  static PyObject* make(PyTypeObject* cls) {
    PyObject* obj = wrap_as<E>(cls, static_cast<E>(EnumOf<E>::kMembers[I].value));
    if (obj == nullptr) return nullptr;
    objects_[I] = Py_NewRef(obj);  // kept for the life of the process
    return obj;
  }

  template <size_t... I>
  static constexpr std::array<ClassAttrSpec, kCount> attrs(std::index_sequence<I...>) {
    return {ClassAttrSpec{EnumOf<E>::kMembers[I].name, &make<I>}...};
  }

  static constexpr bool has_str() {
    if constexpr (requires { EnumOf<E>::kStr; }) {
      return EnumOf<E>::kStr;
    } else {
      return false;
    }
  }

  static std::span<const MethodSpec> methods() {
    if constexpr (requires { EnumOf<E>::methods(); }) {
      return EnumOf<E>::methods();
    } else {
      return {};
    }
  }

  static inline PyObject* objects_[kCount] = {};
  static inline const std::array<ClassAttrSpec, kCount> attrs_ = attrs(std::make_index_sequence<kCount>{});
  static inline const PyType_Slot slots_[3] = {
      slot(Py_tp_repr, &unary<repr>),
      slot(Py_nb_int, &unary<as_int>),
      slot(Py_tp_str, &unary<str>),
  };
  static inline const ClassSpec spec_ = with_layout<E>({
      .name = EnumOf<E>::kName,
      .doc = EnumOf<E>::kDoc,
      .methods = methods(),
      .class_attrs = attrs_,
      .slots = std::span<const PyType_Slot>(slots_, has_str() ? 3 : 2),
  });
};

template <EnumClass E>
struct Convert<E> {
  static bool from(PyObject* obj, E& out) {
    PyTypeObject* tp = type(EnumType<E>::spec());
    if (tp == nullptr) return false;
    if (!PyObject_TypeCheck(obj, tp)) return fail_not_instance(obj, EnumOf<E>::kName);
    out = value_of<E>(obj);
    return true;
  }
  static PyObject* to(E value) { return EnumType<E>::member(value); }
};

}  // namespace kestrow::bind
