#include "base/fork_stamp.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>

namespace kestrow::base {
namespace {

// Counting in the child's fork handler makes the test a load instead of a getpid() call per
// request, and a process id used again cannot fool it.
std::atomic<uint64_t> g_generation{0};

void count_fork_in_child() { g_generation.fetch_add(1, std::memory_order_relaxed); }

}  // namespace

uint64_t ForkStamp::current() {
  // Installed by the first stamp, so before any fork that could concern a stamp. Should that
  // fail (only for want of memory), the process id tells a child apart instead, for every stamp.
  static const bool counted = ::pthread_atfork(nullptr, nullptr, &count_fork_in_child) == 0;
  if (counted) return g_generation.load(std::memory_order_relaxed);
  return static_cast<uint64_t>(::getpid());
}

namespace {
// Stamped when the module is loaded, which installs the handler while nothing can fork (Python
// holds its import lock across both), and not later, when a fork in the middle of the first
// stamp could leave the child waiting on that initialisation for ever.
const ForkStamp g_loaded;
}  // namespace

}  // namespace kestrow::base
