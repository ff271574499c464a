/*
 * Turns a ClassSpec into a CPython heap type once and caches it in the spec's `built` field, then
 * adds types and module-level functions to a module while keeping its `__all__` in step. `build`
 * copies the method and property tables into storage that is never freed, assembles the slot list
 * and flags, and creates the type with at most one base. `type` adds caching, `__qualname__` and
 * class attributes on top, and turns any failure into a RuntimeError whose cause is the original
 * error. `Borrow` keeps a shared/exclusive count on a BorrowFlag for the length of a scope.
 */
#include "bind/class.h"

#include <deque>
#include <string>
#include <vector>

namespace kestrow::bind {
namespace {

// Type objects live for the whole process and keep pointers into these arrays (tp_name,
// tp_methods, tp_getset), so the storage is never freed.
struct TypeStorage {
  std::string full_name;
  std::vector<PyMethodDef> methods;
  std::vector<PyGetSetDef> getsets;
};

TypeStorage& new_storage() {
  static std::deque<TypeStorage> storage;  // deque: stable addresses
  // emplace_back on a deque never moves existing elements, so earlier types keep valid pointers
  // into their storage.
  return storage.emplace_back();
}

PyTypeObject* build(const ClassSpec& spec) {
  PyObject* base = nullptr;
  if (spec.base != nullptr) {
    // The base is built first, through the same cache. If it fails, its RuntimeError is set, and
    // the caller's wrapping makes it the cause of this class's error.
    base = reinterpret_cast<PyObject*>(type(*spec.base));
    if (base == nullptr) return nullptr;
  }

  TypeStorage& st = new_storage();
  st.full_name = std::string("builtins.") + spec.name;
  for (const MethodSpec& m : spec.methods) {
    st.methods.push_back(PyMethodDef{m.name, m.fn, m.flags, m.doc});
  }
  // The all-null entry ends the table, since CPython scans until it finds a null name.
  st.methods.push_back(PyMethodDef{nullptr, nullptr, 0, nullptr});
  for (const PropertySpec& p : spec.properties) {
    st.getsets.push_back(PyGetSetDef{p.name, p.get, p.set, p.doc, nullptr});
  }
  st.getsets.push_back(PyGetSetDef{nullptr, nullptr, nullptr, nullptr, nullptr});

  std::vector<PyType_Slot> slots;
  // Only fields the spec sets become slots, so every unset slot is inherited from the base.
  if (spec.doc != nullptr) slots.push_back({Py_tp_doc, const_cast<char*>(spec.doc)});
  if (spec.dealloc != nullptr) slots.push_back({Py_tp_dealloc, reinterpret_cast<void*>(spec.dealloc)});
  if (spec.tp_new != nullptr) slots.push_back({Py_tp_new, reinterpret_cast<void*>(spec.tp_new)});
  if (spec.traverse != nullptr) {
    slots.push_back({Py_tp_traverse, reinterpret_cast<void*>(spec.traverse)});
    slots.push_back({Py_tp_clear, reinterpret_cast<void*>(spec.clear)});
  }
  // An empty table is not registered, although its sentinel entry is still stored.
  if (!spec.methods.empty()) slots.push_back({Py_tp_methods, st.methods.data()});
  if (!spec.properties.empty()) slots.push_back({Py_tp_getset, st.getsets.data()});
  for (const PyType_Slot& s : spec.slots) slots.push_back(s);
  slots.push_back({0, nullptr});

  unsigned int flags = Py_TPFLAGS_DEFAULT;
  if (spec.subclassable) flags |= Py_TPFLAGS_BASETYPE;
  // With no tp_new, calling the class raises TypeError.
  if (spec.tp_new == nullptr) flags |= Py_TPFLAGS_DISALLOW_INSTANTIATION;
  if (spec.traverse != nullptr) flags |= Py_TPFLAGS_HAVE_GC;

  PyType_Spec type_spec{st.full_name.c_str(), static_cast<int>(spec.basicsize), 0, flags, slots.data()};
  PyRef bases;
  if (base != nullptr) {
    // `bases` stays null when there is no base, which gives the type `object` as its base.
    bases = PyRef::steal(PyTuple_Pack(1, base));
    if (!bases) return nullptr;
  }
  PyObject* tp = PyType_FromSpecWithBases(&type_spec, bases.get());
  if (tp == nullptr) return nullptr;
  if (spec.doc == nullptr) {
    // No stored text at all: __doc__ is None rather than inherited or empty.
    if (PyDict_SetItemString(reinterpret_cast<PyTypeObject*>(tp)->tp_dict, "__doc__", Py_None) < 0) {
      Py_DECREF(tp);
      return nullptr;
    }
  }
  return reinterpret_cast<PyTypeObject*>(tp);
}

// Adapts the nullptr_t from raise_from_current to this function's return type.
PyTypeObject* fail_type(std::nullptr_t) { return nullptr; }

}  // namespace

const char* intern(std::string text) {
  static std::deque<std::string> kept;  // deque: stable addresses
  return kept.emplace_back(std::move(text)).c_str();
}

PyTypeObject* type(const ClassSpec& spec) {
  // Later calls return the cached borrowed type and skip every step below.
  if (spec.built != nullptr) return spec.built;
  PyTypeObject* tp = build(spec);
  if (tp == nullptr) {
    return fail_type(raise_from_current(
        PyExc_RuntimeError, std::string("An error occurred while initializing class ") + spec.name));
  }
  // Cached before the class attributes are made: they may be instances of the class itself, or
  // subclasses of it (variant classes).
  spec.built = tp;
  if (spec.qualname != nullptr) {
    PyRef q = PyRef::steal(PyUnicode_FromString(spec.qualname));
    if (!q || PyObject_SetAttrString(reinterpret_cast<PyObject*>(tp), "__qualname__", q.get()) < 0) {
      // The cache is cleared before the type is released, so a later call builds again instead of
      // returning a freed pointer.
      spec.built = nullptr;
      Py_DECREF(tp);
      return fail_type(raise_from_current(
          PyExc_RuntimeError, std::string("An error occurred while initializing class ") + spec.name));
    }
  }
  for (const ClassAttrSpec& attr : spec.class_attrs) {
    // `make` gets the new type, so an attribute can be an instance of the class itself, such as an
    // enum member.
    PyRef value = PyRef::steal(attr.make(tp));
    if (!value || PyObject_SetAttrString(reinterpret_cast<PyObject*>(tp), attr.name, value.get()) < 0) {
      spec.built = nullptr;
      Py_DECREF(tp);
      return fail_type(
          raise_from_current(PyExc_RuntimeError, std::string("An error occurred while initializing `") +
                                                     spec.name + "." + attr.name + "`"));
    }
  }
  return tp;
}

// `state` 0 means free, -1 means one exclusive borrow, and n > 0 means n shared borrows. For
// example, two shared borrows raise it to 2; an exclusive request then fails with "Already
// borrowed", and the count is back at 0 once both end.
Borrow::Borrow(BorrowFlag& flag, bool exclusive) : flag_(&flag), exclusive_(exclusive) {
  if (exclusive) {
    if (flag.state != 0) {
      // A null flag_ marks the failure: ok() then reports false, and the destructor leaves the
      // state alone.
      flag_ = nullptr;
      raise(PyExc_RuntimeError, "Already borrowed");
      return;
    }
    flag.state = -1;
  } else {
    if (flag.state < 0) {
      flag_ = nullptr;
      raise(PyExc_RuntimeError, "Already mutably borrowed");
      return;
    }
    ++flag.state;
  }
}

Borrow::~Borrow() {
  if (flag_ == nullptr) return;
  if (exclusive_) {
    flag_->state = 0;
  } else {
    --flag_->state;
  }
}

int add_to_module(PyObject* module, const char* name, PyObject* obj) {
  // Only a missing attribute leads to a new empty list; any other lookup error is passed on as -1.
  PyObject* all = PyObject_GetAttrString(module, "__all__");
  if (all == nullptr) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return -1;
    PyErr_Clear();
    all = PyList_New(0);
    if (all == nullptr) return -1;
    if (PyObject_SetAttrString(module, "__all__", all) < 0) {
      Py_DECREF(all);
      return -1;
    }
  }
  // all_ref owns the reference in both cases, fetched or newly created, while the module keeps its
  // own reference.
  PyRef all_ref = PyRef::steal(all);
  PyRef name_obj = PyRef::steal(PyUnicode_FromString(name));
  if (!name_obj || PyList_Append(all, name_obj.get()) < 0) return -1;
  // PyObject_SetAttr takes its own reference, so the caller keeps `obj`.
  return PyObject_SetAttr(module, name_obj.get(), obj);
}

int add_class(PyObject* module, const ClassSpec& spec) {
  PyTypeObject* tp = type(spec);
  if (tp == nullptr) return -1;
  return add_to_module(module, spec.name, reinterpret_cast<PyObject*>(tp));
}

int add_function(PyObject* module, const MethodSpec& spec) {
  // A function object points at its definition for as long as it lives, which may be the
  // process: the definitions are never freed.
  static std::deque<PyMethodDef> defs;  // deque: stable addresses
  // The entry is stored before anything can fail, so it stays even when this call returns -1.
  PyMethodDef& def = defs.emplace_back(PyMethodDef{spec.name, spec.fn, spec.flags, spec.doc});
  PyRef module_name = PyRef::steal(PyModule_GetNameObject(module));
  if (!module_name) return -1;
  // The module becomes the function's self, and its name becomes `__module__`.
  PyRef fn = PyRef::steal(PyCFunction_NewEx(&def, module, module_name.get()));
  if (!fn) return -1;
  return add_to_module(module, spec.name, fn.get());
}

}  // namespace kestrow::bind
