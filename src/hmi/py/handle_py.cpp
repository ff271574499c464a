#include "hmi/py/handle_py.h"

#include <chrono>
#include <cmath>
#include <optional>

#include "bind/args.h"
#include "bind/wait.h"

namespace kestrow::hmi::py {
namespace {

using bind::Args;
using bind::value_of;
using driver::HmiHandleGeneric;
using driver::Message;
using driver::read_words;

/// How long wait() waits: 100000 s.
constexpr auto kWaitForever = std::chrono::seconds(100000);

PyHmiHandleGeneric& handle_of(PyObject* self) { return value_of<PyHmiHandleGeneric>(self); }

/// The handle's result: the caster's value, or the stored error raised (NotFulfilled while the
/// slot is empty).
PyObject* result(const PyHmiHandleGeneric& h) {
  auto reply = h.handle.reply();
  if (!reply) return raise_hmi_error(reply.error());
  return h.caster(*reply.value(), h.first, h.second);
}

/// The result once the slot is set, waiting up to `timeout` without the interpreter lock (and
/// interruptible by Ctrl-C); Timeout when it stays empty.
PyObject* wait_result(PyObject* self, std::chrono::nanoseconds timeout) {
  const PyHmiHandleGeneric& h = handle_of(self);
  if (!h.handle.is_set()) {
    if (timeout <= std::chrono::nanoseconds::zero()) return raise_hmi_error(HmiError::timeout());
    // No copy of the handle for the wait: it never changes, and the caller keeps self alive.
    const HmiHandleGeneric& handle = h.handle;
    switch (bind::wait_released([&](auto slice) { return handle.wait_for(slice); }, timeout)) {
      case bind::WaitResult::Done: break;
      case bind::WaitResult::TimedOut: return raise_hmi_error(HmiError::timeout());
      case bind::WaitResult::Error: return nullptr;
    }
  }
  return result(h);
}

PyObject* handle_is_set(PyObject* self) { return bind::to_py(handle_of(self).handle.is_set()); }

PyObject* handle_get(PyObject* self) {
  return result(handle_of(self));
}

PyObject* handle_wait(PyObject* self) { return wait_result(self, kWaitForever); }

constexpr bind::Signature<1> kWaitTimeout{"wait_timeout", {{{"timeout_secs"}}}};
PyObject* handle_wait_timeout(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  Args<1> a;
  if (!a.parse_fast(kWaitTimeout, args, nargs, kwnames)) return nullptr;
  double secs = 0;
  if (!a.get(0, secs)) return nullptr;
  // Waits beyond a year are cut to a year; the clock cannot hold a deadline much further out.
  const auto timeout = bind::timeout_secs_arg(secs, 365.0 * 24 * 3600);
  if (!timeout) return nullptr;
  return wait_result(self, *timeout);
}

constexpr bind::Signature<1> kClassGetItem{"__class_getitem__", {{{"key"}}}, bind::Receiver::Cls};
PyObject* class_getitem(PyObject* cls, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  Args<1> a;
  if (!a.parse_fast(kClassGetItem, args, nargs, kwnames)) return nullptr;
  return Py_GenericAlias(cls, a[0]);
}

const bind::MethodSpec kHandleMethods[] = {
    bind::method_noargs<handle_is_set>("is_set"),
    bind::method_noargs<handle_get>("get"),
    bind::method_noargs<handle_wait>("wait"),
    bind::method<handle_wait_timeout, kWaitTimeout>(),
    bind::method<class_getitem, kClassGetItem>(METH_CLASS),
};

const bind::ClassSpec kHandleSpec = bind::with_layout<PyHmiHandleGeneric>({
    .name = "HmiHandle",
    .methods = kHandleMethods,
});

}  // namespace

PyObject* PyHmiHandleGeneric::into_pyobject(PyHmiHandleGeneric value) { return bind::wrap(std::move(value)); }

PyObject* py_caster_words(const Message& reply, uint16_t, uint16_t count) {
  bind::PyRef list = bind::PyRef::steal(PyList_New(count));
  if (!list) return nullptr;
  bool made = true;
  auto failed = read_words(reply, count, [&](size_t i, int16_t word) {
    PyObject* item = made ? bind::to_py(word) : nullptr;
    made = item != nullptr;
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item);  // a list may hold NULL until released
  });
  if (failed) return raise_hmi_error(*failed);
  if (!made) return nullptr;
  return list.release();
}

PyObject* caster_null(const Message&, uint16_t, uint16_t) { Py_RETURN_NONE; }

}  // namespace kestrow::hmi::py

namespace kestrow::bind {

const ClassSpec& ClassOf<hmi::py::PyHmiHandleGeneric>::spec() { return hmi::py::kHandleSpec; }

}  // namespace kestrow::bind
