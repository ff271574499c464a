/*
 * Makes ThreadConfig a Python class. Its constructor parses priority (default 0) and cpu_affinity
 * (default None) into a default ThreadConfig and wraps it, and spec() hands the class description
 * to the binding layer.
 */
#include "thread_util/py/thread_config_py.h"

#include "bind/args.h"

namespace kestrow::bind {
namespace {

using thread_util::ThreadConfig;

constexpr Signature<2> kNew{"ThreadConfig",
                             {{{"priority", "0"}, {"cpu_affinity", "None"}}},
                             Receiver::None,
                             "Configuration for thread scheduling and CPU affinity."};

PyObject* thread_config_new(PyTypeObject* tp, PyObject* args, PyObject* kwargs) {
  Args<2> a;
  if (!a.parse_tuple(kNew, args, kwargs)) return nullptr;
  ThreadConfig config;
  // priority is read before cpu_affinity. A failure in either returns nullptr and builds no
  // object.
  if (!a.get(0, config.priority) || !a.get(1, config.cpu_affinity)) return nullptr;
  return wrap_as<ThreadConfig>(tp, config);
}

const ClassSpec kSpec = with_layout<ThreadConfig>({
    .name = "ThreadConfig",
    .doc = doc<kNew>(),
    .tp_new = &new_<thread_config_new>,
});

}  // namespace

const ClassSpec& ClassOf<ThreadConfig>::spec() { return kSpec; }

}  // namespace kestrow::bind
