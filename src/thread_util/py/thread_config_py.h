#pragma once
// Python class ThreadConfig.
#include "bind/class.h"
#include "thread_util/thread_config.h"

namespace kestrow::bind {

template <>
struct ClassOf<thread_util::ThreadConfig> {
  static const ClassSpec& spec();
};

}  // namespace kestrow::bind
