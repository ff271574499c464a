// The extension's entry point and its start-up: the logging bridge, then the submodules hmi,
// stmo, hspo and rmi, then the top-level classes, each list in the order Python sees in __all__.
#include <span>
#include <string>

#include "bind/class.h"
#include "bind/enum.h"
#include "bind/log_bridge.h"
#include "joints/py/joints_py.h"
#include "module_items.h"
#include "thread_util/py/thread_config_py.h"

namespace kestrow::py::py_module {
namespace {

using bind::PyRef;

/// Adds every item in order; the first failure ends the start-up with its exception.
int add_items(PyObject* module, std::span<const ModuleItem> items) {
  for (const ModuleItem& item : items) {
    if (item(module) < 0) return -1;
  }
  return 0;
}

/// Builds a submodule from its items and attaches it only once complete, so a failed one is
/// discarded.
int add_submodule(PyObject* parent, const char* name, std::span<const ModuleItem> items) {
  PyRef sub = PyRef::steal(PyModule_New(name));
  if (!sub) return -1;
  if (add_items(sub.get(), items) < 0) return -1;
  return bind::add_to_module(parent, name, sub.get());
}

int install_logging() {
  PyRef logging = PyRef::steal(PyImport_ImportModule("logging"));
  if (!logging) {
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    PyErr_NormalizeException(&type, &value, &tb);
    PyRef cause = PyRef::steal(value);
    Py_XDECREF(type);
    Py_XDECREF(tb);
    std::string text = "Failed to initialize python logging";
    PyRef cause_text = PyRef::steal(cause ? PyObject_Str(cause.get()) : nullptr);
    const char* s = cause_text ? PyUnicode_AsUTF8(cause_text.get()) : nullptr;
    if (s != nullptr) text += std::string(": ") + s;
    PyErr_Clear();
    bind::raise(bind::panic_exception_type(), text);
    return -1;
  }
  return bind::install_log_bridge(logging.get()) ? 0 : -1;
}

const ModuleItem kTopLevel[] = {
    &add_class_item<thread_util::ThreadConfig>,
    &add_class_item<joints::JointTemplate>,
    &add_enum_item<joints::JointFormat>,
    &add_enum_item<joints::JointType>,
};

int exec(PyObject* module) {
  return bind::guarded<int>(-1, [&] {
    if (install_logging() < 0) return -1;
    if (add_submodule(module, "hmi", hmi_items()) < 0) return -1;
    if (add_submodule(module, "stmo", stmo_items()) < 0) return -1;
    if (add_submodule(module, "hspo", hspo_items()) < 0) return -1;
    if (add_submodule(module, "rmi", rmi_items()) < 0) return -1;
    return add_items(module, kTopLevel);
  });
}

PyModuleDef_Slot kSlots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(&exec)},
    {0, nullptr},
};

PyModuleDef kModule = {
    PyModuleDef_HEAD_INIT,
    "_kestrow_core",
    "",
    0,
    nullptr,
    kSlots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace
}  // namespace kestrow::py::py_module

extern "C" __attribute__((visibility("default"))) PyObject* PyInit__kestrow_core() {
  return PyModuleDef_Init(&kestrow::py::py_module::kModule);
}
