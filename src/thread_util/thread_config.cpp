#include "thread_util/thread_config.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>

#include "base/log.h"

namespace kestrow::thread_util {
namespace {

using base::IoError;
using base::IoKind;
using base::log::cat;

// The processor set handed to the system holds this many processors (128 bytes).
constexpr uint64_t kCpuSetSize = CPU_SETSIZE;

IoError cpu_out_of_range(uint64_t cpu, uint64_t count) {
  return IoError::with_message(IoKind::InvalidInput,
                               cat("CPU ", cpu, " out of range 0..", count == 0 ? 0 : count - 1));
}

base::Result<void, IoError> bind_to_cpu(uint64_t cpu) {
  // Compared unsigned, so a failed query (-1) never rejects an index.
  const auto count = static_cast<uint64_t>(sysconf(_SC_NPROCESSORS_CONF));
  if (cpu >= count) return cpu_out_of_range(cpu, count);
  // The set cannot hold this processor; binding to an empty set would only fail less clearly.
  if (cpu >= kCpuSetSize) return cpu_out_of_range(cpu, std::min(count, kCpuSetSize));
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(static_cast<size_t>(cpu), &set);
  const int result = pthread_setaffinity_np(pthread_self(), sizeof set, &set);
  if (result != 0) return IoError::from_os(result);
  return {};
}

base::Result<void, IoError> use_fifo(int32_t priority) {
  const int min = sched_get_priority_min(SCHED_FIFO);
  const int max = sched_get_priority_max(SCHED_FIFO);
  if (priority < min || priority > max) {
    return IoError::with_message(
        IoKind::InvalidInput,
        cat("SCHED_FIFO priority ", priority, " out of range [", min, "..=", max, "]"));
  }
  sched_param param{};
  param.sched_priority = priority;
  const int result = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
  if (result != 0) return IoError::from_os(result);
  return {};
}

base::Result<void, IoError> use_normal() {
  sched_param param{};
  param.sched_priority = 0;
  const int policy_result = pthread_setschedparam(pthread_self(), SCHED_OTHER, &param);
  // With the process selector and 0, Linux changes the nice value of the calling thread only.
  if (setpriority(PRIO_PROCESS, 0, -8) == -1) return IoError::last_os();
  if (policy_result != 0) return IoError::from_os(policy_result);
  return {};
}

}  // namespace

base::Result<void, IoError> configure_this_thread(const ThreadConfig& config) {
  if (config.cpu_affinity) {
    if (auto bound = bind_to_cpu(*config.cpu_affinity); !bound) return std::move(bound).error();
  }
  return config.priority >= 1 ? use_fifo(config.priority) : use_normal();
}

void configure_this_thread_print_failure(const ThreadConfig& config) {
  const auto result = configure_this_thread(config);
  if (!result) KLOG_ERROR(kLogTarget, "Failed to configure thread scheduling: ", result.error());
}

}  // namespace kestrow::thread_util
