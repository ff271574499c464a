#pragma once
// Scheduling settings that a worker thread applies to itself when it starts.

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/io_error.h"
#include "base/result.h"

namespace kestrow::thread_util {

/// Log target of thread set-up.
inline constexpr std::string_view kLogTarget = "kestrow::thread_util";

/// Priority 1 or more: real-time FIFO at that priority; 0 or less: normal scheduling, nice -8.
/// cpu_affinity: the one processor to run on.
struct ThreadConfig {
  int32_t priority = 0;
  std::optional<uint64_t> cpu_affinity;
};

/// Applies `config` to the calling thread; the affinity step comes first, and its failure skips
/// the scheduling step. Gives the first failure.
base::Result<void, base::IoError> configure_this_thread(const ThreadConfig& config);

/// Same, but logs a failure at Error ("Failed to configure thread scheduling: ...") instead of
/// returning it; the thread goes on with whatever scheduling it has.
void configure_this_thread_print_failure(const ThreadConfig& config);

}  // namespace kestrow::thread_util
