#pragma once
// Declarative Python classes: a ClassSpec describes a class once, and build_type turns it into a
// heap type named "builtins.<name>" the first time it is needed.
#include <concepts>
#include <cstdint>
#include <new>
#include <span>
#include <string>
#include <utility>

#include "bind/errors.h"

namespace kestrow::bind {

/// A method of a class: `flags` are the CPython calling flags (METH_FASTCALL | METH_KEYWORDS,
/// optionally with METH_STATIC or METH_CLASS). `doc` carries the text signature.
struct MethodSpec {
  const char* name;
  PyCFunction fn;
  int flags;
  const char* doc = nullptr;
};

/// An attribute with a getter and, when writable, a setter (deleting raises
/// "property has no deleter", see bind::setter_of).
struct PropertySpec {
  const char* name;
  ::getter get;
  ::setter set = nullptr;
  const char* doc = nullptr;
};

/// A class attribute created once, right after the type object, in declaration order.
/// `make` returns a new reference or nullptr with an exception set.
struct ClassAttrSpec {
  const char* name;
  PyObject* (*make)(PyTypeObject* cls);
};

/// A fast-call method entry (`Fn(self, args, nargs, kwnames)`), guarded against C++ exceptions.
/// `extra_flags` adds METH_STATIC or METH_CLASS.
template <auto Fn>
MethodSpec method(const char* name, const char* doc, int extra_flags = 0) {
  return MethodSpec{name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&fastcall<Fn>)),
                    METH_FASTCALL | METH_KEYWORDS | extra_flags, doc};
}

/// `text` kept for the life of the process (docs generated while classes are described).
const char* intern(std::string text);

/// A method that takes no arguments (`Fn(self)`, or a body on Shared<T>/Exclusive<T>); its doc
/// is the signature "name($self)", or "name()" for a static method.
template <auto Fn>
MethodSpec method_noargs(const char* name, int extra_flags = 0) {
  const char* receiver = (extra_flags & METH_STATIC) != 0 ? "" : "$self";
  return MethodSpec{name, reinterpret_cast<PyCFunction>(&noargs<Fn>), METH_NOARGS | extra_flags,
                    intern(std::string(name) + "(" + receiver + ")\n--\n\n")};
}

/// The same with a doc of its own (starting with the signature, as above).
template <auto Fn>
MethodSpec method_noargs(const char* name, const char* doc, int extra_flags = 0) {
  return MethodSpec{name, reinterpret_cast<PyCFunction>(&noargs<Fn>), METH_NOARGS | extra_flags, doc};
}

/// A read-only (`Get(self)`) or read-write (`Set(self, value)` returning 0/-1) property.
template <auto Get>
PropertySpec property(const char* name) {
  return PropertySpec{name, &getter_of<Get>, nullptr, nullptr};
}
template <auto Get, auto Set>
PropertySpec property(const char* name) {
  return PropertySpec{name, &getter_of<Get>, &setter_of<Set>, nullptr};
}

/// A type slot holding any function pointer.
template <class F>
PyType_Slot slot(int id, F* fn) {
  return PyType_Slot{id, reinterpret_cast<void*>(fn)};
}

/// Everything Python can observe of one class.
struct ClassSpec {
  const char* name;                 ///< `__name__`; the type's full name is "builtins." + name
  const char* doc = nullptr;        ///< "Name(sig)\n--\n\nprose", prose alone, or nullptr (no doc)
  const ClassSpec* base = nullptr;  ///< nullptr: object
  const char* qualname = nullptr;   ///< set as `__qualname__` when it differs from the name
  bool subclassable = false;
  Py_ssize_t basicsize = sizeof(PyObject);
  destructor dealloc = nullptr;     ///< nullptr: the base's
  traverseproc traverse = nullptr;  ///< set (with clear): the class takes part in garbage collection
  inquiry clear = nullptr;
  newfunc tp_new = nullptr;         ///< nullptr: calling the class raises TypeError
  std::span<const MethodSpec> methods = {};
  std::span<const PropertySpec> properties = {};
  std::span<const ClassAttrSpec> class_attrs = {};
  std::span<const PyType_Slot> slots = {};  ///< further slots: tp_str, nb_int, mp_subscript …

  mutable PyTypeObject* built = nullptr;  ///< the type object, once built (GIL-protected)
};

/// The type object of `spec`, built on first use and kept for the life of the process.
/// Returns a borrowed reference, or nullptr with RuntimeError
/// "An error occurred while initializing class {name}" set.
PyTypeObject* type(const ClassSpec& spec);

/// Shared/exclusive borrow state of an object whose value a released-GIL section may use.
struct BorrowFlag {
  int64_t state = 0;  ///< -1: mutably borrowed; n > 0: n shared borrows
};

/// Scoped borrow; `ok()` is false (and RuntimeError set) when the object was already borrowed.
class Borrow {
 public:
  Borrow(BorrowFlag& flag, bool exclusive);
  ~Borrow();
  Borrow(const Borrow&) = delete;
  Borrow& operator=(const Borrow&) = delete;
  bool ok() const { return flag_ != nullptr; }

 private:
  BorrowFlag* flag_;
  bool exclusive_;
};

/// Layout of an object that holds a native value of type T.
template <class T>
struct Object {
  PyObject_HEAD
  BorrowFlag borrow;
  T value;
};

/// A native value that holds Python references opts into garbage collection by offering
///   int traverse(visitproc visit, void* arg) const;   // Py_VISIT of each reference it holds
///   void clear_refs();                                 // drops them
/// so that a cycle through such an object (a handle whose reply class refers back to it) can be
/// collected. with_layout<T> then gives the class tp_traverse and tp_clear.
template <class T>
concept HoldsRefs = requires(const T& t, T& m, visitproc visit, void* arg) {
  { t.traverse(visit, arg) } -> std::same_as<int>;
  m.clear_refs();
};

template <class T>
void dealloc_object(PyObject* self) {
  PyTypeObject* tp = Py_TYPE(self);
  // Untracked first, so the collector never sees an object half torn down.
  if constexpr (HoldsRefs<T>) PyObject_GC_UnTrack(self);
  reinterpret_cast<Object<T>*>(self)->value.~T();
  tp->tp_free(self);
  Py_DECREF(tp);
}

template <HoldsRefs T>
int traverse_object(PyObject* self, visitproc visit, void* arg) {
  Py_VISIT(Py_TYPE(self));  // instances of heap types own a reference to their type
  return reinterpret_cast<Object<T>*>(self)->value.traverse(visit, arg);
}

template <HoldsRefs T>
int clear_object(PyObject* self) {
  reinterpret_cast<Object<T>*>(self)->value.clear_refs();
  return 0;
}

/// Allocates an object of `tp` (whose layout is Object<T>) holding `value`.
template <class T>
PyObject* wrap_as(PyTypeObject* tp, T value) {
  if (tp == nullptr) return nullptr;
  PyObject* obj = tp->tp_alloc(tp, 0);
  if (obj == nullptr) return nullptr;
  auto* o = reinterpret_cast<Object<T>*>(obj);
  o->borrow = BorrowFlag{};
  new (&o->value) T(std::move(value));
  return obj;
}

/// The native value inside an object known to have layout Object<T>.
template <class T>
T& value_of(PyObject* self) {
  return reinterpret_cast<Object<T>*>(self)->value;
}
template <class T>
BorrowFlag& borrow_of(PyObject* self) {
  return reinterpret_cast<Object<T>*>(self)->borrow;
}

/// A method body's hold on its object's native value for the length of the call. Shared lets
/// other shared holders in (reads, and calls safe from several threads), Exclusive nobody: a
/// second caller gets "Already borrowed" or "Already mutably borrowed" instead of a race, also
/// while the body waits with the interpreter lock released.
template <class T, bool IsExclusive>
struct Hold {
  T& value;
  T* operator->() const { return &value; }
  T& operator*() const { return value; }
};
template <class T>
using Shared = Hold<T, false>;
template <class T>
using Exclusive = Hold<T, true>;

template <class R, class T, bool IsExclusive, class... A>
struct BorrowedValue<R (*)(Hold<T, IsExclusive>, A...)> {
  template <auto Fn, class... Rest>
  static PyObject* call(PyObject* self, Rest... rest) {
    Borrow borrow(borrow_of<T>(self), IsExclusive);
    if (!borrow.ok()) return nullptr;
    return deliver(Fn(Hold<T, IsExclusive>{value_of<T>(self)}, rest...));
  }
};

/// Fills the layout fields of a spec for native type T.
template <class T>
constexpr ClassSpec with_layout(ClassSpec spec) {
  spec.basicsize = sizeof(Object<T>);
  spec.dealloc = &dealloc_object<T>;
  if constexpr (HoldsRefs<T>) {
    spec.traverse = &traverse_object<T>;
    spec.clear = &clear_object<T>;
  }
  return spec;
}

// --- class traits: specialise one of these per native type that Python sees ---

/// A record class: `static const ClassSpec& spec();` with layout Object<T>.
template <class T>
struct ClassOf;

template <class T>
concept RecordClass = requires { { ClassOf<T>::spec() } -> std::convertible_to<const ClassSpec&>; };

template <RecordClass T>
PyTypeObject* type_of() {
  return type(ClassOf<T>::spec());
}

/// A new Python object of T's class holding a copy of `value`.
template <RecordClass T>
PyObject* wrap(T value) {
  return wrap_as<T>(type_of<T>(), std::move(value));
}

/// Adds `obj` (a type or a module or a function) to `module` under `name`, appending the name to
/// the module's `__all__` (created on the first addition). Steals nothing; returns 0 or -1.
int add_to_module(PyObject* module, const char* name, PyObject* obj);
/// Adds a module-level function (a MethodSpec without METH_STATIC or METH_CLASS) to `module`.
int add_function(PyObject* module, const MethodSpec& spec);
/// Adds the class built from `spec` to `module`.
int add_class(PyObject* module, const ClassSpec& spec);

}  // namespace kestrow::bind
