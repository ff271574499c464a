#include "thread_util/py/thread_config_py.h"

#include "bind/args.h"

namespace kestrow::bind {
namespace {

using thread_util::ThreadConfig;

PyObject* thread_config_new(PyTypeObject* tp, PyObject* args, PyObject* kwargs) {
  static constexpr const char* kNames[] = {"priority", "cpu_affinity"};
  Args<2> a;
  if (!a.parse_tuple("ThreadConfig", kNames, 0, args, kwargs)) return nullptr;
  ThreadConfig config;
  if (!a.get(0, config.priority) || !a.get(1, config.cpu_affinity)) return nullptr;
  return wrap_as<ThreadConfig>(tp, config);
}

const ClassSpec kSpec = with_layout<ThreadConfig>({
    .name = "ThreadConfig",
    .doc = "ThreadConfig(priority=0, cpu_affinity=None)\n--\n\nConfiguration for thread scheduling and CPU affinity.",
    .tp_new = &new_<thread_config_new>,
});

}  // namespace

const ClassSpec& ClassOf<ThreadConfig>::spec() { return kSpec; }

}  // namespace kestrow::bind
